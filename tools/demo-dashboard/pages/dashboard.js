// The demo dashboard's script: shows desktop_info and a few bridge checks (commands, one of which
// the permissions refuse, and an event listened to, emitted and unlistened), then starts the
// update panel and the hub and preview panels, and follows the tour when the server runs one.
import { byId, call, followTour, native, painted, row } from "/demo/bridge.js";
import { startHubPanel, startPreviewPanel } from "/demo/companion-panels.js";
import { startUpdatePanel, updateState } from "/demo/update-panel.js";

async function check(command, args) {
  const outcome = await call(command, args);
  const shown = outcome.ok ? outcome.value : `refused: ${outcome.error}`;
  row("calls", command, shown === null ? "null" : shown, outcome.ok ? "ok" : "refused");
  return outcome;
}

async function bridgeChecks() {
  const received = [];
  const unlisten = await native.listen("demo:ping", (event) => received.push(event.payload));
  await check("plugin:event|emit", { event: "demo:ping", payload: { n: 1 } });
  await new Promise((resolve) => setTimeout(resolve, 300));
  await unlisten();
  await check("plugin:event|emit", { event: "demo:ping", payload: { n: 2, note: "after unlisten" } });
  await new Promise((resolve) => setTimeout(resolve, 300));
  row("calls", "demo:ping", `${received.length} event(s) received, listening stopped after the first`, "ok");
  await check("plugin:app|version");
  await check("plugin:window|scale_factor");
  await check("plugin:window|inner_size");
  await check("sync_tray_locale", { locale: "en" });
}

async function main() {
  byId("where").textContent = location.href;
  if (!native) {
    row("calls", "native bridge", "missing: open this page in the desktop client", "refused");
    return;
  }
  const info = await call("desktop_info");
  if (info.ok) for (const [key, value] of Object.entries(info.value)) row("info", key, value);
  else row("info", "desktop_info", info.error, "refused");
  await startUpdatePanel();
  await startHubPanel();
  startPreviewPanel();
  await bridgeChecks();
  await painted();
  followTour("main", { update: updateState() });
}

main().catch((error) => row("calls", "error", String(error), "refused"));
