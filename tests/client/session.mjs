// A whole session through the client that MCP hosts embed (the TypeScript
// SDK's Client over its stdio transport), against the real vemo-mcp and the
// reference editor: what a host sees, not what our own harness assumes.
//
//   node session.mjs <vemo-mcp> <vemo>                  POSIX build
//   node session.mjs <vemo-mcp.exe> <vemo.exe> --wine   Windows build under Wine
//   node session.mjs <unpacked .mcpb> <vemo[.exe]> [--wine] --bundle
//     the bridge of an installed MCP Bundle, started as a host starts it
//     (bundle_host.mjs), which finds the editor as installed: on PATH, or
//     under Wine through its App Paths entry
//
// Each step prints "ok" or "FAIL" with its name; the exit status is 0 only
// when every step passed.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [bridgeProgram, editorProgram, ...modes] = process.argv.slice(2);
if (!bridgeProgram || !editorProgram) {
  console.error('usage: node session.mjs <vemo-mcp program | unpacked bundle> <vemo program> [--wine] [--bundle]');
  process.exit(2);
}
const wine = modes.includes('--wine');
const bundleMode = modes.includes('--bundle');
const exe = wine ? '.exe' : '';

// Wine runs cold in CI; everything else answers in milliseconds.
const kWaitMs = wine ? 60000 : 20000;
const kEightMiB = 8 * 1024 * 1024;

// --- the sandbox: copies of both programs, the editor beside the bridge, the
// manifest in the data folder beside them, an endpoint of its own ------------

// A space in the folder name: every path the bridge passes on must survive it.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo client '));
// On Linux the user names the folder VEMO was installed in, in the bundle's
// settings; here the sandbox, outside the PATH a host passes on.
const bundle = bundleMode
  ? await (await import('./bundle_host.mjs')).bundleLaunch(bridgeProgram, {
      wine,
      settings: wine ? {} : { vemo_folder: dir },
    })
  : null;
for (const [from, name] of bundle ? [[editorProgram, 'vemo']] : [[bridgeProgram, 'vemo-mcp'], [editorProgram, 'vemo']]) {
  fs.copyFileSync(from, path.join(dir, name + exe));
  fs.chmodSync(path.join(dir, name + exe), 0o755);
}
fs.mkdirSync(path.join(dir, 'data'));
fs.writeFileSync(path.join(dir, 'data', 'store-settings-here.txt'), 'client session\n');
let manifestPath = path.join(dir, 'data', 'mcp_manifest.json');
const editorLog = path.join(dir, 'editor.log');

// What a host's configuration names as the command: the program itself, or on
// Wine a two-line wrapper that starts the .exe with wine.
let command = path.join(dir, 'vemo-mcp');
if (wine && !bundle) {
  fs.writeFileSync(command, `#!/bin/sh\nexec wine "$(dirname "$0")/vemo-mcp.exe" "$@"\n`, { mode: 0o755 });
}
const windowsPath = (p) => 'Z:' + p.replaceAll('/', '\\');
// The host's arguments come first; the main session runs with them alone.
let hostArgs = [];
let mainArgs = ['--profile', 'full'];
let profile = 'full';

// The host's configuration entry's "env": the transport adds it to the few
// variables it passes on by itself (the SDK's getDefaultEnvironment()); the
// rest of this process's environment never reaches the bridge.
const env = {
  VEMO_EDITOR_LOG: wine ? windowsPath(editorLog) : editorLog,
  // The editor holds undo calls until cancelled, so a cancellation meets work in flight.
  VEMO_EDITOR_HOLD_ON: 'undo',
  VEMO_EDITOR_EXIT_WHEN_IDLE_MS: '30000',
};
// The editor the user opened in the desktop session, where XDG_RUNTIME_DIR
// names the session's /run/user/<uid>. The host drops that variable, so the
// bridge must find the folder by itself; the test root moves /run/user/<uid>
// into the sandbox (VEMO_MCP_TEST_RUNTIME_ROOT, a test seam of the runtime
// folder rule), so nothing depends on what this machine has under /run/user.
// Both sides form the endpoint's name themselves, as they do for a user.
// Under Wine, where pipe names need no folder, the endpoint is named for
// both, so that no other Wine program of this prefix can meet them.
const desktopEnv = { ...process.env, ...env };
delete desktopEnv.VEMO_MCP_ENDPOINT;
if (wine) {
  env.VEMO_MCP_ENDPOINT = desktopEnv.VEMO_MCP_ENDPOINT = `\\\\.\\pipe\\vemo-mcp-client-${process.pid}`;
  for (const name of ['WINEPREFIX', 'WINEDEBUG', 'WINESERVER']) {
    if (process.env[name]) env[name] = process.env[name];
  }
} else {
  const sessionFolder = path.join(dir, 'run', 'user', String(process.getuid()));
  fs.mkdirSync(sessionFolder, { recursive: true, mode: 0o700 });
  fs.chmodSync(sessionFolder, 0o700);
  desktopEnv.XDG_RUNTIME_DIR = sessionFolder;
  env.VEMO_MCP_TEST_RUNTIME_ROOT = dir;
}

// An installed bundle: the editor installed apart from the bridge, the
// manifest in the user's data folder.
const appPathsKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vemo.exe';
// Output goes to a file, not a pipe: when this is the first Wine program,
// Wine's own services start and inherit its output, and a pipe would never end.
function wineRun(args) {
  // Outside the sandbox, which is gone when the exit handler below runs.
  const out = path.join(os.tmpdir(), `vemo-client-wine-${process.pid}.txt`);
  const fd = fs.openSync(out, 'w');
  try {
    execFileSync('wine', args, { env: { ...process.env, ...env }, stdio: ['ignore', fd, 'ignore'] });
    return fs.readFileSync(out, 'utf8').trim();
  } finally {
    fs.closeSync(fd);
    fs.rmSync(out, { force: true });
  }
}
if (bundle) {
  command = bundle.command;
  hostArgs = bundle.args;
  mainArgs = [];
  profile = bundle.userConfig.profile;
  Object.assign(env, bundle.env);
  if (wine) {
    wineRun(['reg', 'add', appPathsKey, '/ve', '/d', windowsPath(path.join(dir, 'vemo.exe')), '/f']);
    // However the session ends, neither stays in the prefix: a stale entry
    // would be the installed editor of later tests, the manifest their user's.
    process.on('exit', () => {
      wineRun(['reg', 'delete', appPathsKey, '/f']);
      fs.rmSync(manifestPath, { force: true });
    });
    const localAppData = wineRun(['winepath.exe', '-u', wineRun(['cmd.exe', '/c', 'echo %LOCALAPPDATA%'])]);
    manifestPath = path.join(localAppData, 'vemo', 'mcp_manifest.json');
  } else {
    env.HOME = path.join(dir, 'home');
    manifestPath = path.join(env.HOME, '.local', 'share', 'vemo', 'mcp_manifest.json');
  }
  fs.rmSync(manifestPath, { force: true });
}

// --- steps and checks --------------------------------------------------------

let passed = 0;
let failed = 0;
async function step(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}: ${error?.stack ?? error}`);
  }
}
function expect(condition, what) {
  if (!condition) throw new Error(what);
}
function expectEqual(actual, wanted, what) {
  if (JSON.stringify(actual) !== JSON.stringify(wanted)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)?.slice(0, 300)}, wanted ${JSON.stringify(wanted)?.slice(0, 300)}`);
  }
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(what, predicate, timeoutMs = kWaitMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await sleep(50);
  }
}
function logLines() {
  try {
    return fs.readFileSync(editorLog, 'utf8').split(/\r?\n/).filter(Boolean);
  } catch {
    return [];
  }
}
const listening = () => logLines().filter((l) => l.startsWith('listening '));
// The editors that served this sandbox's endpoint, by the pid each logged
// just before its "listening" line.
function servingPids() {
  const pids = [];
  let last = null;
  for (const line of logLines()) {
    if (line.startsWith('pid ')) last = Number(line.slice(4));
    if (line.startsWith('listening ') && last !== null) pids.push(last);
  }
  return pids;
}

// Ends an editor at once, as a crash or the task manager would; true when it
// ran. Under Wine the logged pid is a Windows one, so Wine's own taskkill ends
// it (TerminateProcess, which Wine completes before answering).
function killEditor(pid) {
  if (wine) {
    try {
      execFileSync('wine', ['taskkill', '/F', '/PID', String(pid)], { env: { ...process.env, ...env }, stdio: 'ignore' });
      return true;
    } catch {
      return false;  // already gone
    }
  }
  try {
    process.kill(pid, 'SIGKILL');
    return true;
  } catch (error) {
    if (error.code !== 'ESRCH') throw error;
    return false;
  }
}
function editorRunning(pid) {
  if (wine) return false;  // see killEditor
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// One host session: the client, its transport and the bridge's standard error.
async function connect(args) {
  const transport = new StdioClientTransport({
    command,
    args: [...hostArgs, ...args],
    env,
    cwd: dir,
    stderr: 'pipe',
    // A result line of 8 MiB and more: lines up to the bridge's own limit fit.
    maxBufferSize: 64 * 1024 * 1024 + 1024 * 1024,
  });
  const session = { stderr: '', errors: [], transport };
  transport.stderr.on('data', (chunk) => (session.stderr += chunk.toString()));
  session.client = new Client({ name: 'vemo-client-session', version: '1.0.0' }, { capabilities: {} });
  session.client.onerror = (error) => session.errors.push(String(error));
  await session.client.connect(transport);
  // The transport keeps its child to itself; its exit status tells how the bridge ended.
  session.exited = new Promise((resolve) => transport._process.once('exit', (code, signal) => resolve(signal ?? code)));
  return session;
}
const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('');

// --- the session with the editor ----------------------------------------------

const timer = setTimeout(() => {
  console.log(`FAIL the session did not finish in time; sandbox kept: ${dir}`);
  process.exit(1);
}, 10 * kWaitMs);

let desktopPid;
await step('the desktop session opens the editor', async () => {
  const [program, args] = wine ? ['wine', [path.join(dir, 'vemo.exe')]] : [path.join(dir, 'vemo'), []];
  spawn(program, args, { env: desktopEnv, cwd: dir, detached: true, stdio: 'ignore' }).unref();
  [desktopPid] = await waitFor('the editor to listen', () => (servingPids().length > 0 ? servingPids() : null));
});

let s;
await step('initialize: the bridge writes the manifest through the editor, answers with its server info', async () => {
  s = await connect(mainArgs);
  const info = s.client.getServerVersion();
  expectEqual(info.name, 'vemo', 'server name');
  expect(typeof info.version === 'string' && info.version.length > 0, 'a server version');
  const caps = s.client.getServerCapabilities();
  expect(caps.tools && caps.prompts && caps.resources, `tools, prompts and resources: ${JSON.stringify(caps)}`);
  expect(s.client.getInstructions()?.includes('vemo_help'), 'instructions');
  // Standard error is a pipe of its own: its lines may arrive after the answer.
  await waitFor(`the regeneration reported: ${s.stderr}`, () => s.stderr.includes('vemo-mcp: writing the MCP manifest'));
  expect(fs.existsSync(manifestPath), 'manifest written into the data folder');
});

const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
const profileTools = manifest.profiles.find((p) => p.name === profile).tools;

await step('every listing comes from the manifest, with no editor contacted', async () => {
  const tools = await s.client.listTools();
  expectEqual(tools.tools.map((t) => t.name), profileTools.map((t) => t.name), `tools of the ${profile} profile`);
  const echo = tools.tools.find((t) => t.name === 'echo');
  expectEqual(echo.inputSchema, profileTools.find((t) => t.name === 'echo').inputSchema, 'echo input schema');
  const prompts = await s.client.listPrompts();
  expectEqual(prompts.prompts.map((p) => p.name), manifest.prompts.map((p) => p.name), 'prompts');
  const resources = await s.client.listResources();
  expectEqual(resources.resources.map((r) => r.uri), manifest.resources.map((r) => r.uri), 'resources');
  const templates = await s.client.listResourceTemplates();
  expectEqual(templates.resourceTemplates, [], 'resource templates');
  await s.client.ping();
  expectEqual(servingPids(), [desktopPid], 'editors serving so far');
});

await step('prompts/get fills the arguments in', async () => {
  const prompt = await s.client.getPrompt({ name: 'draw_icon', arguments: { subject: 'a paper plane', size: '48' } });
  expectEqual(prompt.messages.length, 1, 'one message');
  const text = prompt.messages[0].content.text;
  expect(text.includes('Subject: a paper plane\n') && text.includes('Size in pixels (32 if blank): 48\n'), text);
});

await step('resources/read returns the help text of the manifest', async () => {
  const read = await s.client.readResource({ uri: 'vemo://help/colors' });
  const wanted = manifest.resources.find((r) => r.uri === 'vemo://help/colors');
  expectEqual(read.contents, [{ uri: wanted.uri, mimeType: wanted.mimeType, text: wanted.text }], 'contents');
});

await step('a relayed call reaches the editor the desktop session opened, and no other is started', async () => {
  const result = await s.client.callTool({ name: 'echo', arguments: { text: 'hé "q"' } });
  expectEqual(result.structuredContent, { text: 'hé "q"' }, 'structured result');
  expectEqual(textOf(result), 'hé "q"', 'text result');
  expectEqual(servingPids(), [desktopPid], 'editors serving');
  expect(!s.stderr.includes('vemo-mcp: starting VEMO'), `no editor started: ${s.stderr}`);
});

await step('a relayed call returns a PNG image', async () => {
  const result = await s.client.callTool({
    name: 'draw_shape',
    arguments: { shape: 'rectangle', points: [[2, 2], [20, 12]], color: '#ff0000', fill: true },
  });
  expect(!result.isError, textOf(result));
  const image = result.content.find((c) => c.type === 'image');
  expect(image && image.mimeType === 'image/png', 'an image item');
  const png = Buffer.from(image.data, 'base64');
  expectEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'PNG signature');
});

let cancelledId;
await step('a call in flight reports progress; cancelled, it reaches the editor and nothing answers it', async () => {
  const abort = new AbortController();
  const progress = [];
  const call = s.client.callTool({ name: 'undo', arguments: {} }, undefined, {
    signal: abort.signal,
    onprogress: (p) => progress.push(p),
  });
  const rejected = call.then(() => 'answered', (error) => error);
  await waitFor('progress from the editor', () => progress.length > 0);
  expectEqual(progress, [{ progress: 0, total: 1, message: 'undo' }], 'progress notifications');
  abort.abort('the user changed their mind');
  const outcome = await rejected;
  expect(outcome !== 'answered', 'the call settled by the cancellation');
  const cancelled = await waitFor('the editor to cancel the held call', () =>
    logLines().find((l) => / cancelled \d+$/.test(l)),
  );
  const id = cancelled.split(' ').pop();
  cancelledId = Number(id);
  expect(
    logLines().some((l) => l.includes('"method":"notifications/cancelled"') && l.includes(`"requestId":${id}`)),
    'the cancellation relayed unchanged',
  );
  // The next call's answer comes after anything the editor might still have sent for the cancelled one.
  const after = await s.client.callTool({ name: 'echo', arguments: { text: 'after' } });
  expectEqual(after.structuredContent, { text: 'after' }, 'next call');
  expectEqual(s.errors, [], 'client errors (a stray answer for the cancelled id would be one)');
});

await step('an 8 MiB result arrives whole', async () => {
  const result = await s.client.callTool({ name: 'echo', arguments: { text: 'big', reply_bytes: kEightMiB } });
  expectEqual(result.structuredContent.text, 'big', 'text');
  expect(/^x+$/.test(result.structuredContent.padding), 'padding of x');
  // The reply line the editor wrote is exactly 8 MiB; rebuilt here it is the same length.
  const line = JSON.stringify({ jsonrpc: '2.0', id: 0, result }).length;
  expect(Math.abs(line - kEightMiB) < 200, `about ${kEightMiB} bytes: ${line}`);
});

await step('the editor killed: the bridge notices, and the next call restarts it and succeeds', async () => {
  const [pid] = servingPids();
  expect(killEditor(pid), 'the editor was running');
  await waitFor('the bridge to notice', () => s.stderr.includes('vemo-mcp: VEMO closed the connection'));
  const result = await s.client.callTool({ name: 'echo', arguments: { text: 'again' } });
  expectEqual(result.structuredContent, { text: 'again' }, 'result after the restart');
  const pids = servingPids();
  expectEqual(pids.length, 2, 'editors started');
  expect(pids[1] !== pid, 'a new editor');
});

await step('closing standard input ends the bridge with status 0', async () => {
  await s.client.close();
  expectEqual(await s.exited, 0, 'exit status');
  // The bridge answers every request still open when the editor goes, the
  // cancelled one too; the client drops that answer and says so.
  const stray = s.errors.filter((e) => !e.includes(`unknown message ID: {"jsonrpc":"2.0","id":${cancelledId},"error":{"code":-32603`));
  expectEqual(stray, [], 'client errors other than the answer to the cancelled call');
});

// --- help with no editor running -------------------------------------------------

await step('no editor running and --no-start: vemo_help is answered from the manifest', async () => {
  for (const pid of servingPids()) killEditor(pid);
  await waitFor('the editors to end', () => !servingPids().some(editorRunning));
  const before = logLines().length;
  const n = await connect(['--no-start']);
  const help = await n.client.callTool({ name: 'vemo_help', arguments: { topic: 'layers' } });
  expect(!help.isError, textOf(help));
  expectEqual(textOf(help), manifest.resources.find((r) => r.uri === 'vemo://help/layers').text, 'help text');
  // Anything else for the editor fails at once with the reason, and nothing was started.
  const failure = await n.client.callTool({ name: 'echo', arguments: { text: 'x' } }).then(
    () => null,
    (error) => error,
  );
  expect(failure instanceof McpError && failure.code === -32603, `error -32603: ${failure}`);
  expectEqual(logLines().length, before, 'editor log lines (no editor started)');
  await n.client.close();
  expectEqual(n.errors, [], 'client errors');
});

clearTimeout(timer);
console.log(
  `client session (${wine ? 'Windows build under Wine' : 'POSIX build'}${bundle ? ', from the bundle' : ''}): ${passed} passed, ${failed} failed`,
);
if (failed === 0) {
  fs.rmSync(dir, { recursive: true, force: true });
} else {
  console.log(`bridge diagnostics of the main session:\n${s?.stderr}`);
  console.log(`sandbox kept: ${dir}`);
}
process.exit(failed === 0 ? 0 : 1);
