/*
 * Starts a foreign server on a socket inside a uniquely named temporary folder, and hands the
 * endpoint back only once the child has said "listening"; destroying it ends the server, then
 * removes the folder.
 */
#include "e2e/foreign_server.h"

#include "e2e/sandbox.h"
#include "support/unique_name.h"

namespace vemo::e2e {

std::unique_ptr<ForeignEndpoint> ForeignEndpoint::start(std::string& error) {
  std::unique_ptr<ForeignEndpoint> endpoint(new ForeignEndpoint);
  endpoint->folder_ = std::filesystem::temp_directory_path() / testing::uniqueName("vemo-e2e-foreign");
  endpoint->socketPath_ = (endpoint->folder_ / "editor.sock").string();
  endpoint->server_ = startForeignServer(endpoint->socketPath_, error);
  if (!endpoint->server_) return nullptr;
  const std::optional<std::string> ready = endpoint->server_->readLine();
  // A missing line (nullopt) or any other text fails the start; returning null destroys the partly
  // built endpoint, whose destructor still ends the child and removes the folder.
  if (ready != std::optional<std::string>("listening")) {
    error = "the foreign server said " + (ready ? "\"" + *ready + "\"" : std::string("nothing")) +
            " instead of \"listening\"; its standard error: " + endpoint->server_->stderrText();
    return nullptr;
  }
  return endpoint;
}

ForeignEndpoint::~ForeignEndpoint() {
  // The server is ended first, so nothing is left in the folder being removed.
  server_.reset();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace vemo::e2e
