// The demo's local update server: the two channel manifests and a signed installer package per
// channel, over HTTPS on 127.0.0.1 with the demo's certificate. Its minisign key pair is made once
// by the real `minisign` tool (without a password) and kept in the state folder; the packages are
// the stand-in installer (installer.sh), padded so that a download takes a few seconds at the
// rate the server trickles it.
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const appConfig = join(here, "..", "..", "config", "app.json.in");

// Every manifest describes these four targets; the program installs the "windows-x86_64" one
// whatever it runs on. Each target's package name ends as the target's packages do.
const TARGETS = {
  "darwin-aarch64": "aarch64.app.tar.gz",
  "darwin-x86_64": "x64.app.tar.gz",
  "windows-x86_64": "x64-setup.exe",
  "linux-x86_64": "amd64.AppImage",
};

const PACKAGE_BYTES = 2 * 1024 * 1024;
// 16 KiB every 32 ms, 512 KiB a second: a download of about four seconds.
const TRICKLE_BYTES = 16 * 1024;
const TRICKLE_MS = 32;

// The running version from the configuration, and a release above it for each channel: the
// stable one is the release of a running pre-release (or the next patch), the preview one a
// pre-release of the patch after that.
export function releaseVersions() {
  const running = JSON.parse(readFileSync(appConfig, "utf8")).version;
  const match = /^(\d+)\.(\d+)\.(\d+)(-[0-9A-Za-z.-]+)?$/.exec(running);
  if (!match) throw new Error(`the configured version ${running} is not major.minor.patch`);
  const [major, minor, patch] = match.slice(1, 4).map(Number);
  const stablePatch = match[4] ? patch : patch + 1;
  return {
    running,
    stable: `${major}.${minor}.${stablePatch}`,
    preview: `${major}.${minor}.${stablePatch + 1}-beta.1`,
  };
}

// The key pair, made on the first run: answers the Base64 text of the public key file, as
// BRAMBLETON_DEV_UPDATE_PUBKEY takes it.
function ensureKeyPair(state) {
  const pub = join(state, "update-signing.pub");
  const key = join(state, "update-signing.key");
  if (!existsSync(pub) || !existsSync(key)) {
    execFileSync("minisign", ["-G", "-W", "-f", "-p", pub, "-s", key], { stdio: "ignore" });
  }
  return { key, publicKey: readFileSync(pub).toString("base64") };
}

// The installer script, then comment lines up to the package size: the shell stops reading at
// the script's `exit 0`.
function packageBytes(version) {
  const script = readFileSync(join(here, "installer.sh"), "utf8").replace(
    "# The demo's stand-in installer",
    `# Brambleton ${version}: the demo's stand-in installer`,
  );
  const line = `# ${"padding of the demo package ".repeat(3).trim()}\n`;
  let body = script;
  while (body.length + line.length <= PACKAGE_BYTES) body += line;
  return Buffer.from(body.padEnd(PACKAGE_BYTES - 1, "#") + "\n");
}

const NOTES = {
  stable: (version) =>
    `Brambleton ${version}, the demo's stable release: the update service, the hub window and ` +
    "the file preview, signed and served by the local demo server.",
  preview: (version) =>
    `Brambleton ${version}, a preview of the next release from the local demo server.`,
};

function packagePath(version, target) {
  return `/releases/v${version}/Brambleton_${version}_${TARGETS[target]}`;
}

// Writes and signs the channel's package; answers its manifest and bytes.
function makeRelease(state, keys, base, channel, version) {
  const dir = join(state, "releases", version);
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `Brambleton_${version}_${TARGETS["windows-x86_64"]}`);
  const bytes = packageBytes(version);
  writeFileSync(file, bytes, { mode: 0o755 });
  execFileSync(
    "minisign",
    ["-S", "-s", keys.key, "-m", file, "-x", `${file}.minisig`, "-t", `Brambleton ${version} (demo)`],
    { stdio: "ignore" },
  );
  const signature = readFileSync(`${file}.minisig`).toString("base64");
  const platforms = {};
  for (const target of Object.keys(TARGETS)) {
    platforms[target] = { url: base + packagePath(version, target), signature };
  }
  const manifest = {
    version,
    notes: NOTES[channel](version),
    pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
    platforms,
    brambleton: { schemaVersion: 1, distribution: "active", revision: 1, reason: "" },
  };
  return { channel, version, manifest, bytes };
}

function trickle(bytes, response) {
  response.writeHead(200, {
    "content-type": "application/octet-stream",
    "content-length": bytes.length,
    "cache-control": "no-store",
  });
  let offset = 0;
  const timer = setInterval(() => {
    if (response.destroyed) return clearInterval(timer);
    response.write(bytes.subarray(offset, offset + TRICKLE_BYTES));
    offset += TRICKLE_BYTES;
    if (offset >= bytes.length) {
      clearInterval(timer);
      response.end();
    }
  }, TRICKLE_MS);
  response.on("close", () => clearInterval(timer));
}

// Starts the update server on a port of its own; answers { base, publicKey, releases }.
export async function startUpdateServer(state, tls) {
  const keys = ensureKeyPair(state);
  const versions = releaseVersions();
  const log = join(state, "update-server.log");
  const server = createServer(tls);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  const releases = ["stable", "preview"].map((channel) =>
    makeRelease(state, keys, base, channel, versions[channel]),
  );
  const routes = new Map();
  for (const release of releases) {
    const manifest = Buffer.from(JSON.stringify(release.manifest));
    routes.set(`/updates/${release.channel}.json`, (response) => {
      response.writeHead(200, { "content-type": "application/json", "cache-control": "no-store" });
      response.end(manifest);
    });
    for (const target of Object.keys(TARGETS)) {
      routes.set(packagePath(release.version, target), (response) => trickle(release.bytes, response));
    }
  }
  server.on("request", (request, response) => {
    const path = new URL(request.url, base).pathname;
    const route = request.method === "GET" ? routes.get(path) : undefined;
    appendFileSync(log, `${new Date().toISOString()} ${request.method} ${path} ${route ? 200 : 404}\n`);
    if (route) return route(response);
    response.writeHead(404, { "content-type": "text/plain" });
    response.end("not found");
  });
  return { server, base, publicKey: keys.publicKey, versions, releases };
}
