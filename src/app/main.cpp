// vemo-mcp: the MCP server over standard input and output that relays to the
// VEMO editor.

#include "app/startup.h"

int main(int argc, char** argv) { return vemo::runVemoMcp(argc, argv); }
