// The preview page: reads back the file its id names (read_file_preview), shows it, and closes
// the window through close_file_preview.
import { byId, call, followTour, painted, row } from "/demo/bridge.js";

function bytesOf(base64) {
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

async function main() {
  const id = new URLSearchParams(location.search).get("id") ?? "";
  byId("where").textContent = `${location.pathname}?id=${id}`;
  byId("preview-close").onclick = () => call("close_file_preview");
  const read = await call("read_file_preview", { id });
  if (!read.ok) {
    byId("file-name").textContent = "no file";
    byId("file-content").textContent = read.error;
    followTour("preview", { error: read.error });
    return;
  }
  const file = read.value;
  const bytes = bytesOf(file.base64);
  byId("file-name").textContent = file.name;
  row("file-facts", "id", file.id);
  row("file-facts", "accountId", file.accountId);
  row("file-facts", "mimeType", file.mimeType || "(none)");
  row("file-facts", "description", file.description);
  row("file-facts", "size", `${bytes.length} bytes`);
  byId("file-content").textContent = file.mimeType.startsWith("text/")
    ? new TextDecoder().decode(bytes)
    : `${bytes.length} bytes of ${file.mimeType || "unknown type"}`;
  await painted();
  followTour("preview", { file: { id: file.id, name: file.name, size: bytes.length } });
}

main().catch((error) => {
  byId("file-content").textContent = String(error);
});
