// How a desktop host starts the server of an installed MCP Bundle: it reads
// the unpacked bundle's manifest.json, refuses a bundle made for another
// system, and puts the folder it unpacked into for ${__dirname} and the
// user's settings (each setting's default unless given) for ${user_config.*}
// in the manifest's mcp_config. The substitution is the format's own code
// (getMcpConfigForManifest), the one hosts embed.
//
// A Windows host unpacks into a Windows folder and starts the command as it
// is; under Wine the folder is the unpacked one as Wine names it, and the
// command is started through wine.
import { getMcpConfigForManifest } from '@anthropic-ai/mcpb';
import fs from 'node:fs';
import path from 'node:path';

export const windowsPath = (p) => 'Z:' + p.replaceAll('/', '\\');

// { command, args, env, userConfig } for the bundle unpacked in `folder`,
// with the user's `settings` over the defaults.
export async function bundleLaunch(unpacked, { wine = false, settings = {} } = {}) {
  const folder = path.resolve(unpacked);  // hosts know their folders by full path
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, 'manifest.json'), 'utf8'));
  const platform = wine ? 'win32' : process.platform;
  const platforms = manifest.compatibility?.platforms;
  if (platforms && !platforms.includes(platform)) {
    throw new Error(`the bundle is for ${platforms.join(', ')}, not ${platform}`);
  }
  const userConfig = {};
  for (const [key, option] of Object.entries(manifest.user_config ?? {})) {
    if (option.default !== undefined) userConfig[key] = option.default;
  }
  for (const [key, value] of Object.entries(settings)) {
    if (!(key in (manifest.user_config ?? {}))) throw new Error(`the bundle has no setting ${key}`);
    userConfig[key] = value;
  }
  const config = await getMcpConfigForManifest({
    manifest,
    extensionPath: wine ? windowsPath(folder) : folder,
    systemDirs: {},
    userConfig,
    pathSeparator: wine ? '\\' : path.sep,
  });
  if (!config) throw new Error('a host would not start this bundle: a required setting has no value');
  const args = config.args ?? [];
  const unreplaced = [config.command, ...args, ...Object.values(config.env ?? {})].find((a) => a.includes('${'));
  if (unreplaced) throw new Error(`a variable was left in the command: ${unreplaced}`);
  return {
    command: wine ? 'wine' : config.command,
    args: wine ? [config.command, ...args] : args,
    env: config.env ?? {},
    userConfig,
  };
}
