// A small stand-in for the web app's dashboard, for trying the desktop client locally: serves its
// pages over HTTPS on 127.0.0.1 with a certificate from make-certs.sh, and records what the page
// reports. A development fixture only; nothing of the client depends on it.
//
//   node server.mjs STATE_DIR [PORT]
// Writes STATE_DIR/port once it listens and STATE_DIR/report.json each time the page reports.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const state = process.argv[2];
const port = Number(process.argv[3] ?? 0);
if (!state) {
  console.error("usage: node server.mjs STATE_DIR [PORT]");
  process.exit(2);
}
execFileSync(join(here, "make-certs.sh"), [state], { stdio: "inherit" });

const dashboard = readFileSync(join(here, "pages", "dashboard.html"));
const script = readFileSync(join(here, "pages", "dashboard.js"));
const limit = 64 * 1024;

function send(response, status, type, body) {
  response.writeHead(status, {
    "content-type": type,
    "cache-control": "no-store",
    "content-security-policy": "default-src 'self'; style-src 'self' 'unsafe-inline'",
  });
  response.end(body);
}

const server = createServer(
  { key: readFileSync(join(state, "server.key")), cert: readFileSync(join(state, "server.pem")) },
  (request, response) => {
    const path = new URL(request.url, "https://127.0.0.1").pathname;
    if (request.method === "POST" && path === "/report") {
      let body = "";
      request.setEncoding("utf8");
      request.on("data", (chunk) => {
        body += chunk;
        if (body.length > limit) request.destroy();
      });
      request.on("end", () => {
        writeFileSync(join(state, "report.json"), body);
        send(response, 204, "text/plain", "");
      });
      return;
    }
    if (path === "/dashboard.js") return send(response, 200, "text/javascript", script);
    if (path === "/dashboard" || path.startsWith("/dashboard/")) {
      return send(response, 200, "text/html; charset=utf-8", dashboard);
    }
    send(response, 404, "text/plain", "not found");
  },
);
server.listen(port, "127.0.0.1", () => {
  const actual = server.address().port;
  writeFileSync(join(state, "port"), String(actual));
  console.log(`demo dashboard at https://127.0.0.1:${actual}/dashboard/chat`);
});
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => server.close(() => process.exit(0)));
