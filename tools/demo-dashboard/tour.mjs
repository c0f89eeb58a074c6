// The display-less tour of scripts/run: drives the dashboard, hub and preview pages through the
// page channel (page-channel.mjs) as a person would click them, and writes one screenshot per
// stage from the Xvfb framebuffer: the dashboard, the hub docked beside the main window, the
// preview over it, an update available, downloading (twice, to show the progress moving), ready,
// and the native confirmation dialog, which it then answers OK with the keyboard (xdotool). Checks
// on the way that the hub sits beside the main window with the same height. Answers the
// screenshots' paths once the installer has recorded that it ran.
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

import { readScreen, xwdToPng } from "./xwd-to-png.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The screen counts as settled once it has not changed for this long (at most SETTLE_LIMIT_MS);
// while a download runs it changes all the time, and a short pause must do.
const STILL_MS = 500;
const SETTLE_LIMIT_MS = 6000;
const MOVING_PAUSE_MS = 250;

// The windows' titles: the main window's from the configuration, the hub's from its page, the
// preview's the file name's last piece and " · Brambleton".
const MAIN_WINDOW = "^Brambleton$";
const HUB_WINDOW = "^Hub · ";
const PREVIEW_WINDOW = " · Brambleton$";

const isUpdate = (matches) => (report) => report.page === "main" && report.kind === "update" && matches(report.state);
const isHubMessage = (page, kind) => (report) =>
  report.page === page && report.kind === "hub" && report.payload.kind === kind;
const fraction = (state) => (state.totalBytes ? state.downloadedBytes / state.totalBytes : 0);

// The X window whose title matches `pattern`, or null.
async function windowNamed(pattern) {
  try {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", pattern]);
    return stdout.trim().split("\n")[0] || null;
  } catch {
    return null; // xdotool exits 1 when nothing matches
  }
}

async function waitForWindow(pattern, what, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const id = await windowNamed(pattern);
    if (id) return id;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function waitForNoWindow(pattern, what, ms = 10_000) {
  const end = Date.now() + ms;
  while (await windowNamed(pattern)) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The window's outer rectangle (its frame included), from its geometry and _NET_FRAME_EXTENTS, and
// its content's as `inner`.
async function outerRect(id) {
  const { stdout: info } = await run("xwininfo", ["-id", id]);
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  const { stdout: extents } = await run("xprop", ["-id", id, "_NET_FRAME_EXTENTS"]);
  const [left, right, top, bottom] = (/=\s*(.*)$/m.exec(extents)?.[1] ?? "0, 0, 0, 0").split(",").map(Number);
  const inner = {
    x: number("Absolute upper-left X"),
    y: number("Absolute upper-left Y"),
    width: number("Width"),
    height: number("Height"),
  };
  return {
    x: inner.x - left,
    y: inner.y - top,
    width: inner.width + left + right,
    height: inner.height + top + bottom,
    inner,
  };
}

const describe = (rect) => `${rect.x},${rect.y} ${rect.width}×${rect.height}`;

export async function runTour({ channel, state, shots, screen }) {
  rmSync(shots, { recursive: true, force: true });
  mkdirSync(shots, { recursive: true });
  const taken = [];
  const screenHash = () => createHash("sha1").update(readFileSync(screen)).digest("hex");
  const settle = async () => {
    const end = Date.now() + SETTLE_LIMIT_MS;
    let last = screenHash();
    let stillSince = Date.now();
    while (Date.now() - stillSince < STILL_MS && Date.now() < end) {
      await sleep(100);
      const now = screenHash();
      if (now !== last) [last, stillSince] = [now, Date.now()];
    }
  };
  const shot = async (name, { moving = false } = {}) => {
    if (moving) await sleep(MOVING_PAUSE_MS);
    else await settle();
    const file = join(shots, `${String(taken.length + 1).padStart(2, "0")}-${name}.png`);
    xwdToPng(screen, file);
    taken.push(file);
    console.log(`tour: ${file}`);
  };
  // A new webview shows an empty window for a moment after its page has reported: wait until
  // the window's content holds more than a couple of colours.
  const painted = async (pattern, what) => {
    const rect = await outerRect(await waitForWindow(pattern, what));
    const { inner } = rect;
    const end = Date.now() + 30_000;
    for (;;) {
      const { width, height, pixel } = readScreen(screen);
      const seen = new Set();
      for (let y = Math.max(inner.y, 0); y < Math.min(inner.y + inner.height, height); y += 8) {
        for (let x = Math.max(inner.x, 0); x < Math.min(inner.x + inner.width, width); x += 8) seen.add(pixel(x, y));
      }
      if (seen.size > 4) return rect;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what} to paint`);
      await sleep(100);
    }
  };
  const wait = (matches, what, ms, since = 0) => channel.waitFor(matches, what, ms, since);
  const latestUpdate = () => channel.reports.findLast(isUpdate(() => true))?.state;
  // Clicks the button or box `target` on `page`, and answers the mark to wait from.
  const click = async (page, target) => {
    const since = channel.mark();
    await channel.send(page, { action: "click", target });
    return since;
  };

  // The pointer out of the way, where no window will be; then the dashboard as the client first
  // shows it.
  await run("xdotool", ["mousemove", "1910", "540"]);
  const ready = await wait((r) => r.page === "main" && r.kind === "ready", "the dashboard to load", 90_000);
  await painted(MAIN_WINDOW, "the main window");
  await shot("dashboard");

  // Automatic checks and downloads off first, so that nothing starts on its own during the
  // tour; then the stable channel.
  const preferences = () => latestUpdate()?.preferences ?? ready.update?.preferences;
  for (const [box, key] of [["update-auto-check", "autoCheck"], ["update-auto-download", "autoDownload"]]) {
    if (preferences()?.[key] === false) continue;
    const since = await click("main", box);
    await wait(isUpdate((s) => s.preferences?.[key] === false), `${key} off`, 10_000, since);
  }
  if (preferences()?.channel !== "stable") {
    const since = channel.mark();
    await channel.send("main", { action: "choose", target: "update-channel", value: "stable" });
    await wait(isUpdate((s) => s.preferences?.channel === "stable"), "the stable channel", 10_000, since);
  }

  // The hub: opened from the dashboard, docked beside it, messages both ways.
  let since = await click("main", "hub-open");
  await wait((r) => r.page === "hub" && r.kind === "ready", "the hub page to load", 30_000, since);
  await wait(isHubMessage("main", "ready"), "the hub's ready message at the dashboard", 10_000, since);
  since = await click("main", "hub-send");
  await wait(isHubMessage("hub", "snapshot"), "the dashboard's message at the hub", 10_000, since);
  since = await click("hub", "hub-send-view");
  await wait(isHubMessage("main", "view"), "the hub's message at the dashboard", 10_000, since);
  const main = await outerRect(await waitForWindow(MAIN_WINDOW, "the main window"));
  const hub = await painted(HUB_WINDOW, "the hub window");
  const beside = hub.x >= main.x + main.width || hub.x + hub.width <= main.x;
  console.log(`tour: main window ${describe(main)}, hub window ${describe(hub)} (outer, frames included)`);
  if (!beside || hub.y !== main.y || hub.height !== main.height) {
    throw new Error("the hub window is not docked beside the main window with the same top and height");
  }
  await shot("hub-docked");

  // A file handed to the preview window, which opens over the main window and reads it back.
  since = await click("main", "preview-open");
  await wait((r) => r.page === "preview" && r.kind === "ready" && r.file, "the preview page to read the file", 30_000, since);
  await painted(PREVIEW_WINDOW, "the preview window");
  await shot("preview");
  await click("preview", "preview-close");
  await waitForNoWindow(PREVIEW_WINDOW, "the preview window to close");
  since = await click("main", "hub-close");
  await wait(isHubMessage("main", "destroyed"), "the hub window to close", 10_000, since);

  // The update: check, download (trickled by the update server), ready.
  since = await click("main", "update-check");
  await wait(isUpdate((s) => s.status === "available"), "an update to be available", 60_000, since);
  await shot("update-available");
  since = await click("main", "update-download");
  await wait(isUpdate((s) => s.status === "downloading" && fraction(s) >= 0.25), "the download to pass 25%", 60_000, since);
  await shot("downloading", { moving: true });
  await wait(isUpdate((s) => fraction(s) >= 0.7), "the download to pass 70%", 60_000, since);
  if (latestUpdate().status === "downloading") await shot("downloading-further", { moving: true });
  await wait(isUpdate((s) => s.status === "ready"), "the package to be ready", 60_000, since);
  await shot("ready");

  // Install: the native confirmation dialog, answered OK with the keyboard; the page saves its
  // work and acknowledges; the client hands over to the installer and exits.
  since = await click("main", "update-install");
  const dialog = await waitForWindow("^Software update$", "the confirmation dialog");
  await shot("confirmation-dialog");
  // The dialog's focus starts on its first button, Cancel: Tab moves it to OK.
  await run("xdotool", ["windowactivate", "--sync", dialog]);
  await run("xdotool", ["key", "--clearmodifiers", "Tab", "Return"]);
  const saved = await wait((r) => r.page === "main" && r.kind === "save", "the page to save its work", 30_000, since);
  if (saved.error || !saved.acknowledged) throw new Error(`the save handshake failed: ${JSON.stringify(saved)}`);
  const record = join(state, "installer-record.txt");
  const end = Date.now() + 30_000;
  while (!existsSync(record)) {
    if (Date.now() > end) throw new Error("the installer did not record that it ran within 30 s");
    await sleep(100);
  }
  return taken;
}
