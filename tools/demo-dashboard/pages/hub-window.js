// The hub page, shown in the hub window beside the dashboard: shows itself once loaded (the
// window is built hidden), tells the dashboard it is ready, and exchanges messages with it
// through the relay ("brambleton:hub").
import { byId, call, followTour, logLine, native, painted, report, row } from "/demo/bridge.js";

async function send(message) {
  const outcome = await call("hub_window_send", { message });
  logLine("hub-log", `→ ${message.kind}: ${outcome.ok ? "sent" : outcome.error}`, outcome.ok ? "" : "refused");
  report("hub", "answer", { command: "hub_window_send", ...outcome });
}

async function action(word) {
  const outcome = await call("hub_window_action", { action: word });
  if (!outcome.ok) logLine("hub-log", `${word}: ${outcome.error}`, "refused");
  report("hub", "answer", { command: "hub_window_action", action: word, ...outcome });
}

async function main() {
  byId("where").textContent = location.pathname;
  await native.listen("brambleton:hub", (event) => {
    const { kind, ...rest } = event.payload;
    logLine("hub-log", `← ${kind} ${JSON.stringify(rest)}`, "ok");
    report("hub", "hub", { payload: event.payload });
  });
  byId("hub-send-view").onclick = () => send({ kind: "view", text: byId("hub-text").value });
  byId("hub-main").onclick = () => action("main");
  byId("hub-dock").onclick = () => action("docked");
  byId("hub-close").onclick = () => action("close");
  const info = await call("desktop_info");
  if (info.ok) for (const key of ["appName", "appVersion", "updaterProtocolVersion"]) row("info", key, info.value[key]);
  await action("show");
  await send({ kind: "ready", page: location.pathname });
  await painted();
  followTour("hub");
}

main().catch((error) => logLine("hub-log", String(error), "refused"));
