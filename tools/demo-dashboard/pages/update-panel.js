// The dashboard's update panel, driven only by the update commands and events a page has: the
// state as it arrives on "brambleton:update" (newest revision wins), buttons for check, download,
// cancel, install and snooze, the channel and the two automatic switches, and the answer to
// "brambleton:update-save": the page saves its work (to the demo server), then acknowledges.
import { byId, call, logLine, native, report } from "/demo/bridge.js";

let state = null;

export function updateState() {
  return state;
}

const BUSY = new Set(["checking", "downloading", "verifying", "preparing", "waitingForIdle", "installing"]);
const CANCELLABLE_DOWNLOAD = new Set(["downloading", "verifying"]);
const CANCELLABLE_INSTALL = new Set(["preparing", "waitingForIdle"]);

function size(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(0)} KiB`;
  return `${(bytes / 1024 / 1024).toFixed(2)} MiB`;
}

function progressText(current) {
  if (current.totalBytes) {
    const percent = Math.floor((100 * current.downloadedBytes) / current.totalBytes);
    return `${size(current.downloadedBytes)} of ${size(current.totalBytes)} (${percent}%)`;
  }
  return current.downloadedBytes > 0 ? `${size(current.downloadedBytes)} received` : "";
}

function render() {
  const current = state;
  byId("update-revision").textContent = `revision ${current.revision}`;
  const status = byId("update-status");
  status.textContent = current.status;
  status.className = `status ${current.status}`;
  byId("update-current").textContent = current.currentVersion;
  byId("update-version").textContent = current.version ?? "none";
  byId("update-version").className = current.version ? "ok" : "muted";
  byId("update-checked").textContent = current.lastChecked
    ? new Date(current.lastChecked * 1000).toLocaleTimeString("en-GB")
    : "never";
  byId("update-error").textContent = current.error ?? "";
  byId("update-notes").textContent = current.notes ?? "";
  const fraction = current.totalBytes ? Math.min(1, current.downloadedBytes / current.totalBytes) : 0;
  byId("update-bar").style.width = `${(fraction * 100).toFixed(1)}%`;
  byId("update-progress").textContent = progressText(current) || "no download yet";

  const busy = BUSY.has(current.status);
  byId("update-check").disabled = busy;
  byId("update-download").disabled = busy || !current.candidateId || current.status === "ready";
  byId("update-cancel").disabled =
    !current.operationId ||
    !(CANCELLABLE_DOWNLOAD.has(current.status) || CANCELLABLE_INSTALL.has(current.status));
  byId("update-install").disabled = current.status !== "ready";
  byId("update-snooze").disabled = !current.candidateId;
  const preferences = current.preferences;
  for (const id of ["update-channel", "update-auto-check", "update-auto-download"]) {
    byId(id).disabled = !preferences;
  }
  if (preferences) {
    byId("update-channel").value = preferences.channel;
    byId("update-auto-check").checked = preferences.autoCheck;
    byId("update-auto-download").checked = preferences.autoDownload;
  }
}

function describe(current) {
  const progress = BUSY.has(current.status) || current.status === "ready" ? progressText(current) : "";
  const version = current.version ? ` ${current.version}` : "";
  return `#${current.revision} ${current.status}${version}${progress ? `  ${progress}` : ""}`;
}

function apply(next, source) {
  if (state && next.revision < state.revision) return;
  state = next;
  render();
  if (source === "event") logLine("update-log", describe(next), next.error ? "refused" : "");
  report("main", "update", { state: next });
}

// Calls an update command from a button; a refusal goes to the log (and the tour's report).
async function command(name, args) {
  const outcome = await call(name, args);
  if (!outcome.ok) logLine("update-log", `${name}: ${outcome.error}`, "refused");
  report("main", "answer", { command: name, ...outcome });
  return outcome;
}

function setPreferences() {
  return command("set_update_preferences", {
    channel: byId("update-channel").value,
    autoCheck: byId("update-auto-check").checked,
    autoDownload: byId("update-auto-download").checked,
  });
}

// The web app's part of an installation: save, then say so (or say why saving failed).
async function saveBeforeUpdate(event) {
  const operationId = event.payload.operationId;
  logLine("update-log", "asked to save before the update", "");
  let error = null;
  try {
    const saved = await fetch("/work", {
      method: "POST",
      body: JSON.stringify({ draft: byId("work-draft").value, operationId, savedAt: new Date().toISOString() }),
    });
    if (!saved.ok) error = `the server answered ${saved.status}`;
  } catch (failure) {
    error = String(failure);
  }
  const args = error === null ? { operationId } : { operationId, error };
  const answer = await command("acknowledge_update_save", args);
  byId("work-saved").textContent =
    error === null ? `saved at ${new Date().toLocaleTimeString("en-GB")}, then acknowledged` : `not saved: ${error}`;
  byId("work-saved").className = error === null && answer.ok ? "ok" : "refused";
  report("main", "save", { operationId, error, acknowledged: answer.ok });
}

export async function startUpdatePanel() {
  await native.listen("brambleton:update", (event) => apply(event.payload, "event"));
  await native.listen("brambleton:update-save", (event) => saveBeforeUpdate(event));
  const initial = await call("get_update_state");
  if (initial.ok) apply(initial.value, "query");
  else logLine("update-log", `get_update_state: ${initial.error}`, "refused");

  byId("update-check").onclick = () => command("check_for_updates");
  byId("update-download").onclick = () => command("download_update", { candidateId: state.candidateId });
  byId("update-install").onclick = () => command("install_update", { candidateId: state.candidateId });
  byId("update-snooze").onclick = () => command("snooze_update", { candidateId: state.candidateId });
  byId("update-cancel").onclick = () =>
    command(CANCELLABLE_INSTALL.has(state.status) ? "cancel_update_install" : "cancel_update_download", {
      operationId: state.operationId,
    });
  for (const id of ["update-channel", "update-auto-check", "update-auto-download"]) {
    byId(id).onchange = setPreferences;
  }
}
