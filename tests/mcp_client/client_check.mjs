// Drives the real `kestrune mcp` with the official MCP TypeScript SDK against a real
// `kestrune serve` on a temporary database and an ephemeral port: lists the tools, calls a read
// tool, calls a write tool without and with confirm, and checks the answers and what the server
// stored. Usage: node client_check.mjs PATH_TO_KESTRUNE
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const binary = process.argv[2];
if (!binary || !fs.existsSync(binary)) {
  console.error(`usage: node client_check.mjs PATH_TO_KESTRUNE (got ${binary ?? "nothing"})`);
  process.exit(1);
}

let Client, StdioClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
} catch (e) {
  console.error(`the MCP SDK is not installed: run \`npm ci\` in ${import.meta.dirname ?? "tests/mcp_client"} (${e.message})`);
  process.exit(1);
}

// Nothing of the caller's environment that kestrune reads (SEO_ variables, proxies) leaks in.
const baseEnv = { PATH: process.env.PATH ?? "/usr/bin:/bin", NO_PROXY: "*", SEO_LOG: "kestrune=warn" };
for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
  if (process.env[name]) baseEnv[name] = process.env[name];
}
const token = "mcp-check-token-0123456789";
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kestrune-mcp-"));
const db = path.join(dir, "seo.sqlite");
let serve;
let serveLog = "";
const clients = [];

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function api(base, pathname) {
  const answer = await fetch(base + pathname, { headers: { Authorization: `Bearer ${token}` } });
  assert.equal(answer.status, 200, `${pathname} answered ${answer.status}`);
  return answer.json();
}

async function waitUntilServing(base) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    if (serve.exitCode !== null) throw new Error(`serve ended with status ${serve.exitCode}`);
    try {
      const answer = await fetch(base + "/api/status", { headers: { Authorization: `Bearer ${token}` } });
      if (answer.status === 200) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error("serve did not answer within 60 s");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function connect(base, apiToken) {
  const transport = new StdioClientTransport({
    command: binary,
    args: ["mcp", "--url", base + "/"],
    env: { ...baseEnv, SEO_API_TOKEN: apiToken },
    cwd: dir,
    stderr: "inherit",
  });
  const client = new Client({ name: "kestrune-check", version: "1.0.0" });
  await client.connect(transport);
  clients.push(client);
  return client;
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

function promptsOf(list) {
  const prompts = Array.isArray(list) ? list : list.prompts;
  assert.ok(Array.isArray(prompts), `unexpected prompt list ${JSON.stringify(list)}`);
  return prompts.map((p) => p.prompt);
}

async function main() {
  execFileSync(binary, ["--db", db, "add-site", "example.com"], { env: baseEnv, cwd: dir, stdio: ["ignore", "ignore", "inherit"] });

  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  serve = spawn(binary, ["--db", db, "serve", "--listen", `127.0.0.1:${port}`, "--no-schedule"], {
    env: { ...baseEnv, SEO_API_TOKEN: token },
    cwd: dir,
    stdio: ["ignore", "ignore", "pipe"],
  });
  serve.stderr.on("data", (chunk) => (serveLog += chunk));
  await waitUntilServing(base);

  const client = await connect(base, token);
  assert.deepEqual(client.getServerVersion(), { name: "kestrune", version: "0.1.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });

  const { tools } = await client.listTools();
  assert.equal(tools.length, 14);
  assert.deepEqual(tools.slice(0, 3).map((t) => t.name), ["seo_sites", "seo_status", "seo_quick_wins"]);
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.equal(byName.seo_sites.annotations.readOnlyHint, true);
  assert.equal(byName.seo_add_prompt.annotations.readOnlyHint, false);
  assert.deepEqual(byName.seo_add_prompt.inputSchema.required, ["domain", "prompt"]);
  assert.equal(byName.seo_add_prompt.inputSchema.properties.confirm.type, "boolean");

  // A read tool: the admin API's answer comes through as text.
  const sites = await client.callTool({ name: "seo_sites", arguments: {} });
  assert.notEqual(sites.isError, true, textOf(sites));
  assert.match(textOf(sites), /"example\.com"/);
  const refused = await client.callTool({ name: "seo_backlinks", arguments: { domain: "https://example.com" } });
  assert.equal(refused.isError, true);
  assert.equal(textOf(refused), "domain must look like example.com");

  // A write tool without confirm only says what it would do, and nothing is stored.
  const prompt = "best invoicing tool for freelancers?";
  const dry = await client.callTool({ name: "seo_add_prompt", arguments: { domain: " Example.com ", prompt: `  ${prompt}  ` } });
  assert.notEqual(dry.isError, true);
  assert.equal(
    textOf(dry),
    `Not done yet. This would POST /api/sites/example.com/prompts with {"prompt":"${prompt}"}. Call again with confirm: true to do it.`,
  );
  assert.deepEqual(promptsOf(await api(base, "/api/sites/example.com/prompts")), []);

  // With confirm: true it acts, and the server has stored the prompt.
  const done = await client.callTool({ name: "seo_add_prompt", arguments: { domain: "example.com", prompt, confirm: true } });
  assert.notEqual(done.isError, true, textOf(done));
  assert.match(textOf(done), new RegExp(prompt.replace(/[?]/g, "\\?")));
  assert.deepEqual(promptsOf(await api(base, "/api/sites/example.com/prompts")), [prompt]);

  // A wrong token is the admin API's own refusal, inside a tool result.
  const stranger = await connect(base, "wrong-token-wrong-token");
  const denied = await stranger.callTool({ name: "seo_sites", arguments: {} });
  assert.equal(denied.isError, true);
  assert.match(textOf(denied), /^kestrune answered 401 Unauthorized: /);
}

const watchdog = setTimeout(() => {
  console.error("mcp client check: no result within 120 s");
  process.exit(1);
}, 120_000);

let failed = false;
try {
  await main();
  console.log("mcp client check: ok (tools listed, read tool, write tool without and with confirm, wrong token)");
} catch (e) {
  failed = true;
  console.error("mcp client check failed:", e);
  if (serveLog) console.error("--- serve stderr:\n" + serveLog);
} finally {
  for (const client of clients) await client.close().catch(() => {});
  if (serve && serve.exitCode === null) serve.kill("SIGTERM");
  fs.rmSync(dir, { recursive: true, force: true });
  clearTimeout(watchdog);
}
process.exit(failed ? 1 : 0);
