// Shared by the demo's pages: calls through the desktop bridge with their outcome kept as a value,
// small DOM helpers, and the tour's side of the page channel (the server's page-channel.mjs):
// while the server runs a tour, a page takes the steps it is sent (a click on one of its own
// buttons, the choice of an option) and reports what it sees. Nothing here reaches the client
// except through the bridge's public invoke and listen.

export const native = window.__BRAMBLETON_NATIVE__;

// { ok: true, value } or { ok: false, error }: a refused or failed call is an ordinary outcome.
export async function call(command, args) {
  try {
    return { ok: true, value: await native.invoke(command, args) };
  } catch (error) {
    return { ok: false, error: String(error) };
  }
}

export function byId(id) {
  return document.getElementById(id);
}

// A table row of a name and a value (text, or JSON for anything else).
export function row(table, name, value, kind) {
  const tr = document.createElement("tr");
  const key = document.createElement("td");
  key.textContent = name;
  const cell = document.createElement("td");
  cell.textContent = typeof value === "string" ? value : JSON.stringify(value);
  if (kind) cell.className = kind;
  tr.append(key, cell);
  byId(table).appendChild(tr);
  return tr;
}

// Adds a line at the top of a log list, keeping the newest `keep`.
export function logLine(list, text, kind, keep = 12) {
  const item = document.createElement("li");
  item.textContent = `${new Date().toLocaleTimeString("en-GB")}  ${text}`;
  if (kind) item.className = kind;
  const target = byId(list);
  target.prepend(item);
  while (target.children.length > keep) target.lastElementChild.remove();
}

export const painted = () =>
  new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

let touring = false;

// Tells the server what the page sees, during a tour only.
export function report(page, kind, data = {}) {
  if (!touring) return Promise.resolve();
  const body = JSON.stringify({ page, kind, ...data });
  return fetch("/tour/report", { method: "POST", body }).then(
    () => {},
    () => {},
  );
}

function take(step) {
  const target = byId(step.target);
  if (!target) throw new Error(`no element #${step.target}`);
  // A person cannot use a disabled control either; the tour must not wait on it.
  if (target.disabled) throw new Error(`#${step.target} is disabled`);
  if (step.action === "click") {
    target.click();
  } else if (step.action === "choose") {
    target.value = step.value;
    target.dispatchEvent(new Event("change"));
  } else {
    throw new Error(`unknown step ${step.action}`);
  }
}

// During a tour: reports `ready` with `data`, then takes the steps the server sends until the
// tour ends. Without a tour it does nothing.
export async function followTour(page, data = {}) {
  try {
    touring = (await (await fetch("/tour/mode")).json()).tour === true;
  } catch {
    touring = false;
  }
  if (!touring) return;
  report(page, "ready", data);
  for (;;) {
    let answer;
    try {
      answer = await (await fetch(`/tour/next?page=${page}`)).json();
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 500));
      continue;
    }
    if (!answer.tour) return;
    if (!answer.step) continue;
    // Reported before it is taken: a step may close this very window.
    await report(page, "step", { id: answer.step.id });
    try {
      take(answer.step);
    } catch (failure) {
      report(page, "step-failed", { id: answer.step.id, error: String(failure) });
    }
  }
}
