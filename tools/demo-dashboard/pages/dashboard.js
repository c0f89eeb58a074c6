// The demo dashboard's script: asks the desktop bridge for desktop_info, calls a few commands
// (one of which the permissions refuse), listens to an event, emits it, stops listening, and
// reports everything to the server.
"use strict";

const report = { calls: [], events: [] };

function row(table, name, value, kind) {
  const tr = document.createElement("tr");
  const key = document.createElement("td");
  key.textContent = name;
  const cell = document.createElement("td");
  const pre = document.createElement("pre");
  pre.textContent = typeof value === "string" ? value : JSON.stringify(value, null, 1);
  if (kind) pre.className = kind;
  cell.appendChild(pre);
  tr.append(key, cell);
  document.getElementById(table).appendChild(tr);
}

async function call(command, args) {
  const started = performance.now();
  try {
    const value = await window.__BRAMBLETON_NATIVE__.invoke(command, args);
    const ms = (performance.now() - started).toFixed(1);
    row("calls", command, value, "ok");
    report.calls.push({ command, ok: true, value, ms });
    return value;
  } catch (error) {
    row("calls", command, "refused: " + String(error), "refused");
    report.calls.push({ command, ok: false, error: String(error) });
    return undefined;
  }
}

async function main() {
  document.getElementById("where").textContent = location.href;
  const native = window.__BRAMBLETON_NATIVE__;
  const bridge = Object.getOwnPropertyDescriptor(window, "__BRAMBLETON_NATIVE__");
  row("bridge", "native bridge", native ? "present" : "missing", native ? "ok" : "refused");
  if (!native) return;
  row("bridge", "frozen", String(Object.isFrozen(native)));
  row("bridge", "enumerable", String(bridge.enumerable));
  row("bridge", "capabilities", native.capabilities.join(", "));

  const started = performance.now();
  const info = await call("desktop_info");
  report.firstAnswerMs = performance.now() - started;
  report.sinceNavigationMs = performance.now();
  if (info) for (const [key, value] of Object.entries(info)) row("info", key, value);

  await call("plugin:app|version");
  await call("plugin:window|scale_factor");
  await call("plugin:window|inner_size");
  await call("sync_tray_locale", { locale: "en" });

  const unlisten = await native.listen("demo:ping", (event) => {
    row("events", event.event, event.payload, "ok");
    report.events.push(event);
  });
  await call("plugin:event|emit", { event: "demo:ping", payload: { n: 1, at: new Date().toISOString() } });
  await new Promise((resolve) => setTimeout(resolve, 300));
  await unlisten();
  await call("plugin:event|emit", { event: "demo:ping", payload: { n: 2, note: "after unlisten" } });
  await new Promise((resolve) => setTimeout(resolve, 300));
  row("events", "after unlisten", report.events.length + " event(s) received in all");

  // Let the results paint before telling the server the page is done.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  report.done = true;
  await fetch("/report", { method: "POST", body: JSON.stringify(report) });
}

main().catch((error) => {
  row("calls", "error", String(error), "refused");
  fetch("/report", { method: "POST", body: JSON.stringify({ error: String(error) }) });
});
