// The dashboard's hub and preview panels: open, focus and close the hub window and talk with its
// page through the relay ("brambleton:hub" both ways); hand a small file to the preview window.
import { byId, call, logLine, native, report } from "/demo/bridge.js";

function hubState(text) {
  byId("hub-state").textContent = text;
}

async function hubAction(action) {
  const outcome = await call("hub_window_action", { action });
  logLine("hub-log", `${action}: ${outcome.ok ? "done" : outcome.error}`, outcome.ok ? "" : "refused");
  if (outcome.ok && action === "open") hubState("open");
  report("main", "answer", { command: "hub_window_action", action, ...outcome });
}

export async function startHubPanel() {
  await native.listen("brambleton:hub", (event) => {
    const payload = event.payload;
    const { kind, ...rest } = payload;
    const detail = Object.keys(rest).length ? ` ${JSON.stringify(rest)}` : "";
    logLine("hub-log", `← ${kind}${detail}`, "ok");
    if (kind === "destroyed" || kind === "closed") hubState("closed");
    if (kind === "ready") hubState("open, its page ready");
    report("main", "hub", { payload });
  });
  byId("hub-open").onclick = () => hubAction("open");
  byId("hub-focus").onclick = () => hubAction("focus");
  byId("hub-close").onclick = () => hubAction("abort");
  byId("hub-send").onclick = async () => {
    const message = { kind: "snapshot", text: byId("hub-text").value };
    const outcome = await call("hub_window_send", { message });
    logLine("hub-log", `→ snapshot ${JSON.stringify(message.text)}: ${outcome.ok ? "sent" : outcome.error}`,
      outcome.ok ? "" : "refused");
    report("main", "answer", { command: "hub_window_send", ...outcome });
  };
}

// Base64 of the text's UTF-8 bytes.
export function base64Of(text) {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

let handedOver = 0;

export function startPreviewPanel() {
  byId("preview-open").onclick = async () => {
    const text = byId("preview-text").value;
    const file = {
      id: `demo-file-${++handedOver}`,
      accountId: "demo-account",
      name: byId("preview-name").value,
      description: "A note from the demo dashboard",
      mimeType: "text/plain",
      base64: base64Of(text),
    };
    const outcome = await call("open_file_preview", { file });
    const bytes = new TextEncoder().encode(text).length;
    logLine("preview-log", `${file.name} (${bytes} bytes, id ${file.id}): ${outcome.ok ? "handed over" : outcome.error}`,
      outcome.ok ? "ok" : "refused");
    report("main", "answer", { command: "open_file_preview", id: file.id, ...outcome });
  };
}
