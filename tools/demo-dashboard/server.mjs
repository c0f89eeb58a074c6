// A small stand-in for the web app and its update host, for trying the desktop client locally:
// serves the dashboard, hub and preview pages over HTTPS on 127.0.0.1 with a certificate from
// make-certs.sh, keeps the work the dashboard saves before an update, and runs the local update
// server (release.mjs) on a second port. With --tour it also drives the pages through the
// display-less tour (tour.mjs). A development fixture only; nothing of the client depends on it.
//
//   node server.mjs STATE_DIR [--tour SCREENSHOT_DIR --screen XWD_FILE]
// Writes STATE_DIR/update-base-url and STATE_DIR/update-pubkey, then STATE_DIR/port once both
// servers listen; with --tour, STATE_DIR/tour.json when the tour has ended.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import { PageChannel } from "./page-channel.mjs";
import { startUpdateServer } from "./release.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: { tour: { type: "string" }, screen: { type: "string" } },
});
const state = positionals[0];
if (!state || Boolean(options.tour) !== Boolean(options.screen)) {
  console.error("usage: node server.mjs STATE_DIR [--tour SCREENSHOT_DIR --screen XWD_FILE]");
  process.exit(2);
}
execFileSync(join(here, "make-certs.sh"), [state], { stdio: "inherit" });
const tls = { key: readFileSync(join(state, "server.key")), cert: readFileSync(join(state, "server.pem")) };

const pages = join(here, "pages");
const PAGE_FILES = {
  "/dashboard/hub-window": "hub-window.html",
  "/dashboard/preview-window": "preview-window.html",
};
const ASSETS = {
  "bridge.js": "text/javascript",
  "dashboard.js": "text/javascript",
  "update-panel.js": "text/javascript",
  "companion-panels.js": "text/javascript",
  "hub-window.js": "text/javascript",
  "preview-window.js": "text/javascript",
  "demo.css": "text/css",
};
const LIMIT = 64 * 1024;
const channel = new PageChannel(Boolean(options.tour));

function send(response, status, type, body) {
  response.writeHead(status, {
    "content-type": type,
    "cache-control": "no-store",
    "content-security-policy": "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'",
  });
  response.end(body);
}

// The request's JSON body, at most LIMIT bytes.
function readJson(request) {
  return new Promise((resolve, reject) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => {
      body += chunk;
      if (body.length > LIMIT) request.destroy(new Error("body too large"));
    });
    request.on("end", () => {
      try {
        resolve(JSON.parse(body));
      } catch (error) {
        reject(error);
      }
    });
    request.on("error", reject);
  });
}

async function handle(request, response) {
  const url = new URL(request.url, "https://127.0.0.1");
  const path = url.pathname;
  if (request.method === "POST" && (path === "/tour/report" || path === "/work")) {
    const body = await readJson(request).catch(() => null);
    if (!body || typeof body !== "object") return send(response, 400, "text/plain", "bad body");
    if (path === "/work") writeFileSync(join(state, "saved-work.json"), JSON.stringify(body, null, 2) + "\n");
    else channel.report(body);
    return send(response, 204, "text/plain", "");
  }
  if (request.method !== "GET") return send(response, 405, "text/plain", "method not allowed");
  if (path === "/tour/mode") return send(response, 200, "application/json", JSON.stringify({ tour: channel.touring }));
  if (path === "/tour/next") return channel.poll(url.searchParams.get("page") ?? "", response);
  const asset = path.startsWith("/demo/") ? path.slice("/demo/".length) : null;
  if (asset !== null && Object.hasOwn(ASSETS, asset)) {
    return send(response, 200, ASSETS[asset], readFileSync(join(pages, asset)));
  }
  if (path === "/dashboard" || path.startsWith("/dashboard/")) {
    const page = PAGE_FILES[path] ?? "dashboard.html";
    return send(response, 200, "text/html; charset=utf-8", readFileSync(join(pages, page)));
  }
  send(response, 404, "text/plain", "not found");
}

const updates = await startUpdateServer(state, tls);
const server = createServer(tls, (request, response) => {
  handle(request, response).catch((error) => {
    if (!response.headersSent) send(response, 500, "text/plain", String(error));
  });
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `https://127.0.0.1:${server.address().port}`;
writeFileSync(join(state, "update-base-url"), updates.base);
writeFileSync(join(state, "update-pubkey"), updates.publicKey);
writeFileSync(join(state, "port"), String(server.address().port));
const { running, stable, preview } = updates.versions;
console.log(`demo dashboard at ${base}/dashboard/chat`);
console.log(`demo update server at ${updates.base}: ${running} runs; stable offers ${stable}, preview ${preview}`);

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    updates.server.close();
    server.close(() => process.exit(0));
    server.closeAllConnections();
    updates.server.closeAllConnections();
  });
}

if (options.tour) {
  const { runTour } = await import("./tour.mjs");
  const outcome = await runTour({ channel, state, shots: options.tour, screen: options.screen }).then(
    (screenshots) => ({ ok: true, screenshots }),
    (error) => ({ ok: false, error: error.message }),
  );
  writeFileSync(join(state, "tour.json"), JSON.stringify(outcome, null, 2) + "\n");
}
