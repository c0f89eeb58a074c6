// End-to-end test of the headless driver binary as any outside test would use it: spawn it, write
// JSON request lines, read JSON answer lines, and check how the process ends.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";

import { DRIVER, spawnDriver, underWine } from "../fixtures/driver_process.mjs";

const ORIGIN = "https://app.example.test";
// Only a guard against a hung driver; nothing here measures time.
const GUARD = { timeout: 120_000 };

// A running driver: request() sends one request and waits for its answer; next() reads any line.
function launch(extraEnv = {}, args = []) {
  assert.ok(DRIVER, "BRAMBLETON_DRIVER names the driver binary");
  // The program keeps its files (update preferences, logs) and its temporary files in a folder of
  // its own, never the user's, removed when it ends.
  const configHome = mkdtempSync(join(tmpdir(), "brambleton-driver-e2e-"));
  const env = { ...process.env, XDG_CONFIG_HOME: configHome, TMPDIR: configHome, ...extraEnv };
  if (!("NEXT_PUBLIC_WEB_BASE_URL" in extraEnv)) delete env.NEXT_PUBLIC_WEB_BASE_URL;
  const { child, dataFolder } = spawnDriver(args, { env, stdio: ["pipe", "pipe", "pipe"] });
  child.on("close", () => {
    rmSync(configHome, { recursive: true, force: true });
    rmSync(dataFolder, { recursive: true, force: true });
  });

  const queued = [];
  const waiting = [];
  let closed = false;
  const deliver = (message) => (waiting.length ? waiting.shift()(message) : queued.push(message));
  const lines = createInterface({ input: child.stdout });
  lines.on("line", (line) => deliver(JSON.parse(line)));
  lines.on("close", () => {
    closed = true;
    while (waiting.length) waiting.shift()(null);
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on("close", (code, signal) => resolve({ code, signal })));

  const next = () =>
    queued.length || closed
      ? Promise.resolve(queued.length ? queued.shift() : null)
      : new Promise((resolve) => waiting.push(resolve));

  let lastId = 0;
  async function request(op, members = {}) {
    const id = ++lastId;
    child.stdin.write(JSON.stringify({ id, op, ...members }) + "\n");
    const answer = await next();
    assert.ok(answer, `an answer to ${op}`);
    assert.equal(answer.id, id, `the answer to ${op} carries its id`);
    return answer;
  }
  async function invoke(command, members = {}) {
    const answer = await request("invoke", { window: "main", command, ...members });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    return answer.answer;
  }
  return { request, invoke, next, exited, stderr: () => stderr, pid: child.pid };
}

test("the program on its configured origin answers pages as configured", GUARD, async () => {
  const driver = launch();
  const set = await driver.request("setenv", { name: "NEXT_PUBLIC_WEB_BASE_URL", value: ORIGIN });
  assert.equal(set.ok, true);
  const started = await driver.request("start");
  assert.equal(started.ok, true, JSON.stringify(started));

  const main = await driver.request("window", { window: "main" });
  assert.equal(main.ok, true);
  assert.equal(main.window.url, `${ORIGIN}/dashboard/chat`);

  const info = await driver.invoke("desktop_info");
  assert.equal(info.resolved, true);
  assert.equal(info.value.kind, "desktop");
  assert.equal(info.value.appName, "Brambleton");
  assert.equal(info.value.appVersion, "0.3.0-rc.8");

  // A sign-in page may read desktop_info but not use the dashboard-only commands.
  const loaded = await driver.request("load", { window: "main", url: `${ORIGIN}/auth/sso` });
  assert.deepEqual(loaded, { id: loaded.id, ok: true, url: `${ORIGIN}/auth/sso`, cancelled: false });
  assert.equal((await driver.invoke("desktop_info")).resolved, true);
  assert.deepEqual(await driver.invoke("local_host_status"), {
    resolved: false,
    value: "DESKTOP_ACCESS_DENIED: Use the configured Brambleton page in the main PC window.",
  });
  // Another page of the web app is not shown in the main window: it goes home instead.
  const elsewhere = await driver.request("load", { window: "main", url: `${ORIGIN}/settings` });
  assert.equal(elsewhere.cancelled, true, JSON.stringify(elsewhere));
  assert.equal((await driver.request("window", { window: "main" })).window.url, `${ORIGIN}/dashboard/chat`);

  assert.deepEqual(await driver.invoke("nope"), {
    resolved: false,
    value: "Command nope not allowed by ACL",
  });
  assert.deepEqual(await driver.invoke("read_file_preview"), {
    resolved: false,
    value: "Command read_file_preview not allowed by ACL",
  });

  const back = await driver.request("load", { window: "main", url: `${ORIGIN}/dashboard/chat` });
  assert.equal(back.url, `${ORIGIN}/dashboard/chat`);
  assert.deepEqual(await driver.invoke("enable_local_host", { args: {} }), {
    resolved: false,
    value:
      "invalid args `ticket` for command `enable_local_host`: " +
      "command enable_local_host missing required key ticket",
  });

  // Bad lines are answered too, and the driver goes on.
  const bad = await driver.request("no-such-op");
  assert.equal(bad.ok, false);
  assert.equal(bad.error, "unknown op `no-such-op`");

  const quit = await driver.request("quit");
  assert.equal(quit.ok, true);
  assert.equal(quit.exitCode, 0);
  assert.equal(await driver.next(), null, "nothing is written after the answer to quit");
  assert.deepEqual(await driver.exited, { code: 0, signal: null });
});

test("a plain-HTTP localhost origin fails setup and ends with 101", GUARD, async () => {
  const driver = launch({ NEXT_PUBLIC_WEB_BASE_URL: "http://localhost:3000" });
  const started = await driver.request("start");
  assert.equal(started.ok, false);
  assert.equal(started.error, "Web URL requires HTTPS; localhost HTTP is development-only");
  assert.deepEqual(await driver.next(), { event: "exit", exitCode: 101 });
  assert.equal(await driver.next(), null);
  assert.deepEqual(await driver.exited, { code: 101, signal: null });
  assert.match(
    driver.stderr(),
    /Failed to setup app: error encountered during setup hook: Web URL requires HTTPS/,
  );
});

test("the permission check grants and refuses before any command runs", GUARD, async () => {
  const driver = launch({ NEXT_PUBLIC_WEB_BASE_URL: ORIGIN });
  const started = await driver.request("start");
  assert.equal(started.ok, true, JSON.stringify(started));

  // Granted to the main window's dashboard by the framework's default set.
  assert.deepEqual(await driver.invoke("plugin:app|version"), {
    resolved: true,
    value: "0.3.0-rc.8",
  });

  // Refused by the grants, whatever the arguments: the dispatcher never sees these calls.
  for (const [command, members] of [
    ["sync_tray_locale", { args: { locale: "zh-TW" } }],
    ["close_file_preview", { bytes: [1, 2, 3] }],
    ["plugin:dialog|message", { args: { message: "hi" } }],
    ["plugin:opener|open_url", { args: { url: "https://example.com/" } }],
  ]) {
    assert.deepEqual(await driver.invoke(command, members), {
      resolved: false,
      value: `Command ${command} not allowed by ACL`,
    });
  }

  const quit = await driver.request("quit");
  assert.equal(quit.ok, true);
  assert.deepEqual(await driver.exited, { code: 0, signal: null });
});

test("a scripted session: tray, hide and show, a deep link from a later launch, quit", GUARD, async () => {
  const driver = launch({ NEXT_PUBLIC_WEB_BASE_URL: ORIGIN });
  assert.equal((await driver.request("start")).ok, true);
  const listened = await driver.request("listen", { window: "main", event: "brambleton:deep-link" });
  assert.equal(listened.ok, true, JSON.stringify(listened));

  // Closing the main window hides it; a left click on the tray brings it back.
  assert.equal((await driver.request("close", { window: "main" })).ok, true);
  assert.equal((await driver.request("window", { window: "main" })).window.visible, false);
  const clicked = await driver.request("tray", { kind: "click", button: "left", buttonState: "up" });
  assert.equal(clicked.ok, true, JSON.stringify(clicked));
  const shown = (await driver.request("window", { window: "main" })).window;
  assert.equal(shown.visible, true);
  assert.equal(shown.focused, true);

  // A later launch hands over its link: the page hears of it and the window comes forward.
  await driver.request("close", { window: "main" });
  const handed = await driver.request("second-instance", {
    args: ["/usr/bin/brambleton", "brambleton://open/chat?id=7"],
    cwd: "/",
  });
  assert.equal(handed.ok, true, JSON.stringify(handed));
  const events = (await driver.request("events", { window: "main" })).events;
  assert.deepEqual(
    events.map((event) => [event.name, event.payload]),
    [["brambleton:deep-link", { url: "brambleton://open/chat?id=7" }]],
  );
  assert.equal((await driver.request("window", { window: "main" })).window.visible, true);

  // The tray menu's quit ends the program with 0.
  const quit = await driver.request("menu", { menuId: "quit" });
  assert.equal(quit.ok, true, JSON.stringify(quit));
  assert.deepEqual(await driver.next(), { event: "exit", exitCode: 0 });
  assert.equal((await driver.exited).code, 0);
});

// The desktop toolkit and the web engine are not linked into the headless program: answering a
// page maps none of them.
const WINE_MAPS =
  "under Wine the process's mappings are Wine's own libraries, not the program's: the Windows " +
  "build has no desktop toolkit or web engine to link";
test("a started program maps no desktop toolkit or web engine", { ...GUARD, skip: underWine && WINE_MAPS }, async () => {
  const driver = launch({ NEXT_PUBLIC_WEB_BASE_URL: ORIGIN });
  assert.equal((await driver.invoke("desktop_info")).resolved, true);
  const mapped = new Set(
    readFileSync(`/proc/${driver.pid}/maps`, "utf8")
      .split("\n")
      .map((line) => line.match(/\/(lib[^/]*\.so[^/]*)$/)?.[1])
      .filter(Boolean),
  );
  assert.ok(mapped.has("libc.so.6"), [...mapped].join(" "));
  const unused = /^lib(gtk|gdk|webkit|javascriptcore|soup)/;
  assert.deepEqual([...mapped].filter((name) => unused.test(name)), []);
  assert.equal((await driver.request("menu", { menuId: "quit" })).ok, true);
  assert.deepEqual(await driver.next(), { event: "exit", exitCode: 0 });
  assert.equal((await driver.exited).code, 0);
});

test("an option the driver does not know ends it with 2 and the usage line", GUARD, async () => {
  for (const args of [["--no-such-option"], ["--real-clock", "-x"], ["start"]]) {
    const driver = launch({ NEXT_PUBLIC_WEB_BASE_URL: ORIGIN }, args);
    assert.equal(await driver.next(), null, "nothing is written on standard output");
    assert.deepEqual(await driver.exited, { code: 2, signal: null });
    assert.match(driver.stderr(), /^brambleton-driver: (unknown option|unexpected argument) `/);
    assert.match(
      driver.stderr(),
      /\nusage: brambleton-driver \[--real-clock\] \[--env=NAME=VALUE\]\.\.\. \[--identifier-suffix=SUFFIX\]\n$/,
    );
  }
});

test("on the real clock the program runs in the system's time", GUARD, async () => {
  const driver = launch({ NEXT_PUBLIC_WEB_BASE_URL: ORIGIN }, ["--real-clock"]);
  assert.equal((await driver.request("start")).ok, true);
  const advanced = await driver.request("advance", { ms: 1000 });
  assert.deepEqual(advanced, {
    id: advanced.id,
    ok: false,
    error: "the driver runs on the real clock (--real-clock)",
  });
  // The tray's quit: the exit line follows the answer, and the driver ends with the program's code.
  assert.equal((await driver.request("menu", { menuId: "quit" })).ok, true);
  assert.deepEqual(await driver.next(), { event: "exit", exitCode: 0 });
  assert.deepEqual(await driver.exited, { code: 0, signal: null });
});
