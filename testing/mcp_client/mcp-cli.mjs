#!/usr/bin/env node
// A small MCP client with the mcp-cli command line that quelvane-mcp drives,
// built on the MCP TypeScript SDK. It is a test fixture: the tests, the tour
// and the benchmark put it on PATH as "mcp-cli" and point it at real MCP
// servers.
//
//   mcp-cli [-c FILE] [-d] [--json]        servers and their tools (-d: with
//                                           descriptions; --json: as JSON)
//   mcp-cli [-c FILE] info SERVER TOOL      one tool's input schema
//   mcp-cli [-c FILE] info SERVER           every tool's input schema
//   mcp-cli [-c FILE] call SERVER TOOL [JSON]
//                                           calls a tool; the input comes from
//                                           the argument or standard input
//                                           ("{}" when there is none) and the
//                                           result object is printed as JSON
//
// FILE is a server file in the "mcpServers" layout (command, args, env, and
// the glob lists allowedTools and disabledTools); without -c it is
// ./mcp_servers.json. MCP_TIMEOUT (seconds, default 60) bounds the whole
// exchange with each server, start included.
//
// Exit status: 0 on success, also for a tool result that has isError set;
// 1 on an error (a server that fails to start, hangs or rejects the request);
// 2 for a usage error. Errors go to standard error as "Error: ..." lines; a
// server that fails during a listing shows as "  <error: ...>" under its
// name.
import { readFileSync } from 'node:fs';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

class UsageError extends Error {}

// A server that could not be reached or answered with an error; detail is
// the message without the server's name.
class ServerError extends Error {
  constructor(server, detail) {
    super(`server '${server}': ${detail}`);
    this.detail = detail;
  }
}

function usage(message) {
  throw new UsageError(message);
}

function parseCommandLine(argv) {
  const opts = { config: './mcp_servers.json', descriptions: false, json: false, words: [] };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    if (opts.words.length === 0 && (a === '-c' || a === '--config')) {
      if (i + 1 >= argv.length || argv[i + 1] === '') usage(`option ${a} needs a file path`);
      opts.config = argv[++i];
    } else if (opts.words.length === 0 && (a === '-d' || a === '--descriptions')) {
      opts.descriptions = true;
    } else if (opts.words.length === 0 && a === '--json') {
      opts.json = true;
    } else if (opts.words.length === 0 && a.startsWith('-') && a !== '-') {
      usage(`unknown option ${a}`);
    } else {
      opts.words.push(a);
    }
  }
  return opts;
}

function readServers(path) {
  let text;
  try {
    text = readFileSync(path, 'utf8');
  } catch (e) {
    throw new Error(`cannot read server file ${path}: ${e.code === 'ENOENT' ? 'no such file' : e.message}`);
  }
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    throw new Error(`server file ${path} is not valid JSON: ${e.message}`);
  }
  if (!doc || typeof doc.mcpServers !== 'object' || doc.mcpServers === null) {
    throw new Error(`server file ${path} has no "mcpServers" object`);
  }
  return doc.mcpServers;
}

function timeoutMs() {
  const s = Number(process.env.MCP_TIMEOUT);
  return Number.isFinite(s) && s > 0 ? s * 1000 : 60000;
}

function globMatch(pattern, name) {
  const re = pattern.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp(`^${re}$`, 's').test(name);
}

function toolAllowed(def, tool) {
  const allowed = Array.isArray(def.allowedTools) ? def.allowedTools : null;
  if (allowed && allowed.length && !allowed.some((p) => globMatch(String(p), tool))) return false;
  const disabled = Array.isArray(def.disabledTools) ? def.disabledTools : [];
  return !disabled.some((p) => globMatch(String(p), tool));
}

// Connects to one server, runs fn with the client, and closes the
// connection (which stops the server). The whole exchange has MCP_TIMEOUT.
async function withServer(servers, name, fn) {
  const def = servers[name];
  if (!def || typeof def !== 'object') throw new ServerError(name, 'not found in the server file');
  if (typeof def.command !== 'string' || def.command === '') throw new ServerError(name, 'has no command');
  const transport = new StdioClientTransport({
    command: def.command,
    args: Array.isArray(def.args) ? def.args.map(String) : [],
    env: { ...process.env, ...(def.env || {}) },
    stderr: 'pipe',
  });
  let serverErr = '';
  transport.stderr.on('data', (d) => {
    if (serverErr.length < 4096) serverErr += d;
  });
  const client = new Client({ name: 'mcp-cli-test-client', version: '1.0.0' });
  const limit = timeoutMs();
  let timer;
  let timedOut = false;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => {
      timedOut = true;
      reject(new Error(`timed out after ${limit / 1000} s`));
    }, limit);
  });
  let connected = false;
  try {
    return await Promise.race([
      (async () => {
        await client.connect(transport, { timeout: limit });
        connected = true;
        return fn(client, def);
      })(),
      expired,
    ]);
  } catch (e) {
    // What the server wrote to standard error tells why it did not start or
    // went away; a refused request speaks for itself.
    const lost = !connected || timedOut || e.code === -32000;
    const last = lost ? serverErr.trim().split('\n').pop() : '';
    throw new ServerError(name, last ? `${e.message} (server said: ${last})` : e.message);
  } finally {
    clearTimeout(timer);
    await client.close().catch(() => {});
  }
}

async function allTools(client, def) {
  const tools = [];
  let cursor;
  do {
    const page = await client.listTools(cursor ? { cursor } : {});
    tools.push(...page.tools);
    cursor = page.nextCursor;
  } while (cursor);
  return tools.filter((t) => toolAllowed(def, t.name));
}

function oneLine(text) {
  return String(text || '').replace(/\s+/g, ' ').trim();
}

async function listServers(servers, opts) {
  const names = Object.keys(servers);
  const results = await Promise.all(
    names.map((name) =>
      withServer(servers, name, async (client, def) => ({
        tools: await allTools(client, def),
        instructions: client.getInstructions(),
      })).catch((e) => ({ error: e.detail ?? e.message, message: e.message })),
    ),
  );
  if (opts.json) {
    const doc = {};
    names.forEach((name, i) => (doc[name] = results[i]));
    process.stdout.write(JSON.stringify(doc) + '\n');
  } else {
    let out = '';
    names.forEach((name, i) => {
      const r = results[i];
      out += `${name}\n`;
      if (r.error) {
        out += `  <error: ${r.error}>\n`;
        return;
      }
      if (r.instructions) {
        const lines = r.instructions.split('\n').filter((l) => l.trim() !== '');
        out += `  Instructions: ${oneLine(lines[0])}${lines.length > 1 ? '...' : ''}\n`;
      }
      for (const t of r.tools) {
        const d = opts.descriptions ? oneLine(t.description) : '';
        out += `  • ${t.name}${d ? ` - ${d}` : ''}\n`;
      }
    });
    process.stdout.write(out);
  }
  const failed = results.filter((r) => r.error);
  for (const r of failed) process.stderr.write(`Error: ${r.message}\n`);
  return names.length > 0 && failed.length === names.length ? 1 : 0;
}

function describeTool(name, tool) {
  let out = `Tool: ${tool.name}\nServer: ${name}\nInput Schema:\n`;
  out += JSON.stringify(tool.inputSchema || { type: 'object' }, null, 2) + '\n';
  const d = String(tool.description || '').trim();
  if (d) out += 'Description:\n' + d.split('\n').map((l) => `  ${l}`.trimEnd()).join('\n') + '\n';
  return out;
}

async function info(servers, name, toolName) {
  const text = await withServer(servers, name, async (client, def) => {
    const tools = await allTools(client, def);
    if (toolName === undefined) return tools.map((t) => describeTool(name, t)).join('\n');
    const tool = tools.find((t) => t.name === toolName);
    if (!tool) throw new Error(`tool '${toolName}' not found`);
    return describeTool(name, tool);
  });
  process.stdout.write(text);
  return 0;
}

function readStdin() {
  if (process.stdin.isTTY) return '';
  try {
    return readFileSync(0, 'utf8');
  } catch {
    return '';
  }
}

async function call(servers, name, toolName, inputText) {
  const text = (inputText === undefined ? readStdin() : inputText).trim() || '{}';
  let input;
  try {
    input = JSON.parse(text);
  } catch (e) {
    throw new Error(`invalid JSON input: ${e.message}`);
  }
  const result = await withServer(servers, name, async (client, def) => {
    if (!toolAllowed(def, toolName)) throw new Error(`tool '${toolName}' is not allowed`);
    return client.callTool({ name: toolName, arguments: input }, undefined, { timeout: timeoutMs() });
  });
  process.stdout.write(JSON.stringify(result, null, 2) + '\n');
  return 0;
}

async function main(argv) {
  const opts = parseCommandLine(argv);
  const [verb, ...rest] = opts.words;
  const servers = readServers(opts.config);
  if (verb === undefined) return listServers(servers, opts);
  if (verb === 'info') {
    if (rest.length < 1 || rest.length > 2) usage('usage: mcp-cli info SERVER [TOOL]');
    return info(servers, rest[0], rest[1]);
  }
  if (verb === 'call') {
    if (rest.length < 2 || rest.length > 3) usage('usage: mcp-cli call SERVER TOOL [JSON]');
    return call(servers, rest[0], rest[1], rest[2]);
  }
  usage(`unknown command ${verb}`);
}

main(process.argv.slice(2)).then(
  (status) => process.exit(status),
  (e) => {
    process.stderr.write(`Error: ${e.message}\n`);
    process.exit(e instanceof UsageError ? 2 : 1);
  },
);
