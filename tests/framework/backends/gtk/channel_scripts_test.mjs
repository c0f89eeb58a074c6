// Runs the GTK backend's two channel scripts as a document would: the page side in the page's
// world and the relay in a world of its own, both on one shared document, with a stand-in for the
// native message handler. Checks the lines they exchange, what a page can change, and that a
// delivery reaches only the document it is addressed to.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { webcrypto } from "node:crypto";
import vm from "node:vm";

const pageScript = readFileSync(
  new URL("../../../../framework/backends/gtk/channel_page.js", import.meta.url), "utf8");
const relayScript = readFileSync(
  new URL("../../../../framework/backends/gtk/channel_relay.js", import.meta.url), "utf8");

const REQUEST = "desktop-channel:request";
const DELIVERY = "desktop-channel:delivery";

// The engine's event rules that both scripts lean on to reuse one event object: an event cannot be
// dispatched again while it is being dispatched, and the legacy initCustomEvent changes nothing
// then. (Node's own EventTarget keeps neither rule past an event's first listener.)
const beingDispatched = new WeakSet();

class EngineEventTarget extends EventTarget {
  dispatchEvent(event) {
    if (beingDispatched.has(event)) throw new Error("InvalidStateError: the event is being dispatched");
    beingDispatched.add(event);
    try {
      return super.dispatchEvent(event);
    } finally {
      beingDispatched.delete(event);
    }
  }
}

class EngineCustomEvent extends Event {
  #detail;
  constructor(type, init = {}) {
    super(type, init);
    this.#detail = init.detail ?? null;
  }
  get detail() {
    return this.#detail;
  }
  initCustomEvent(type, bubbles, cancelable, detail) {
    if (beingDispatched.has(this)) return;
    this.#detail = detail;
  }
}

// A script world on `document`: its own globals and intrinsics, `window` an ordinary object (so the
// property rules are those of any object), and errors reported through queueMicrotask collected.
function world(document, script, extra = {}) {
  const reported = [];
  const context = vm.createContext({
    document,
    EventTarget: EngineEventTarget,
    CustomEvent: EngineCustomEvent,
    btoa,
    crypto: webcrypto,
    queueMicrotask: (task) => queueMicrotask(() => {
      try {
        task();
      } catch (error) {
        reported.push(error);
      }
    }),
    ...extra,
  });
  vm.runInContext("var window = {};", context);
  Object.assign(context.window, extra.window ?? {});
  vm.runInContext(script, context);
  const window = context.window;
  return { window, reported, run: (code) => vm.runInContext(code, context) };
}

// The page side alone, with the test as its relay: `sent` holds each request's text.
function pageSide() {
  const document = new EngineEventTarget();
  const sent = [];
  document.addEventListener(REQUEST, (event) => sent.push(event.detail));
  const page = world(document, pageScript);
  const deliver = (lines) =>
    EngineEventTarget.prototype.dispatchEvent.call(document, new EngineCustomEvent(DELIVERY, { detail: lines }));
  return { ...page, channel: page.window.__DESKTOP_CHANNEL__, sent, deliver, document };
}

// A document with both scripts; `reply(text)` answers each message the relay posts.
function documentWithRelay({ href = "https://app.example/dashboard/", reply = () => "" } = {}) {
  const document = new EngineEventTarget();
  const posted = [];
  const location = { href };
  const handler = {
    postMessage(text) {
      posted.push(text);
      return Promise.resolve(reply(text));
    },
  };
  const relay = world(document, relayScript, {
    location,
    window: { webkit: { messageHandlers: { channel: handler } } },
  });
  const page = world(document, pageScript);
  const delivered = [];
  document.addEventListener(DELIVERY, (event) => delivered.push(event.detail));
  return { document, posted, location, relay, page, delivered };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

test("the channel object is fixed, hidden from enumeration, frozen, and made once", () => {
  const { window, run, channel } = pageSide();
  const descriptor = Object.getOwnPropertyDescriptor(window, "__DESKTOP_CHANNEL__");
  assert.equal(descriptor.configurable, false);
  assert.equal(descriptor.enumerable, false);
  assert.equal(descriptor.writable, false);
  assert.ok(Object.isFrozen(descriptor.value));
  assert.deepEqual(Object.keys(descriptor.value), ["invoke", "registerCallback", "unregisterCallback"]);
  assert.throws(() => run('"use strict"; window.__DESKTOP_CHANNEL__ = {};'));
  assert.throws(() => run('"use strict"; window.__DESKTOP_CHANNEL__.invoke = null;'));
  run(pageScript);
  assert.equal(window.__DESKTOP_CHANNEL__, channel);
});

test("calls made in one task leave together, one line each", async () => {
  const { channel, sent } = pageSide();
  channel.invoke("first", { a: [1, "two"] });
  channel.invoke("second");
  channel.invoke("third", undefined);
  channel.invoke(7, ["seven"]);
  channel.invoke("function", () => {});  // JSON has nothing for it: sent as no arguments
  channel.invoke('quote "and\nbreak"', null);
  assert.deepEqual(sent, [], "nothing leaves before the task ends");
  await tick();
  assert.deepEqual(sent, [
    '1a"first"{"a":[1,"two"]}\n2a"second"{}\n3a"third"{}\n4a"7"["seven"]\n5a"function"{}\n' +
      '6a"quote \\"and\\nbreak\\""null',
  ]);
  channel.invoke("later");
  await tick();
  assert.equal(sent.length, 2);
  assert.equal(sent[1], '7a"later"{}');
});

test("bytes leave as the Base64 of exactly the view's bytes", async () => {
  const { channel, sent, run } = pageSide();
  const whole = Buffer.alloc(70000).map((_, i) => (i * 7) & 0xff);  // more than one chunk
  // The page's own buffers and views, made in its world.
  const cases = [
    ["new Uint8Array([0, 1, 2, 255]).subarray(1, 3)", Buffer.from([1, 2])],
    ["new Uint8Array([9, 8, 7]).buffer", Buffer.from([9, 8, 7])],
    ["new DataView(new Uint8Array([5, 6, 7, 8]).buffer, 2, 2)", Buffer.from([7, 8])],
    ["new Uint8Array(0)", Buffer.alloc(0)],
    ["new Uint8Array(70000).map((_, i) => (i * 7) & 0xff)", whole],
  ];
  for (const [bytes] of cases) channel.invoke("bytes", run(bytes));
  await tick();
  const lines = sent[0].split("\n");
  assert.equal(lines.length, cases.length);
  cases.forEach(([, expected], i) => {
    assert.equal(lines[i], `${i + 1}b"bytes"${expected.toString("base64")}`);
  });
});

test("answers settle their own call once; other lines are passed over", async () => {
  const { channel, deliver, reported } = pageSide();
  const settled = [];
  const watch = (promise, name) => promise.then(
    (value) => settled.push([name, "resolved", value]),
    (reason) => settled.push([name, "rejected", typeof reason === "object" ? reason.name : reason]));
  watch(channel.invoke("one"), "one");
  watch(channel.invoke("two"), "two");
  watch(channel.invoke("three"), "three");
  await tick();
  deliver(["", "1", "1 ", "9 {}", "15 {}", "11 {\"ok\":true}", "02 \"refused\"",
           "11 \"again\"", "03 {not json"].join("\n"));
  deliver(42);  // not text: ignored
  await tick();
  assert.deepEqual(JSON.parse(JSON.stringify(settled)), [
    ["one", "resolved", { ok: true }],
    ["two", "rejected", "refused"],
    ["three", "rejected", "SyntaxError"],
  ]);
  assert.deepEqual(reported, []);
});

test("events reach their callbacks; a callback that throws is reported and the rest still count", async () => {
  const { channel, deliver, reported } = pageSide();
  const heard = [];
  const loud = channel.registerCallback(() => {
    throw new Error("callback failed");
  });
  const quiet = channel.registerCallback((record) => heard.push(record));
  const answered = channel.invoke("call");
  await tick();
  deliver(`e${loud} {"event":"a","id":1,"payload":null}\n` +
          `e${quiet} {"event":"b","id":2,"payload":{"n":1}}\n11 "done"`);
  assert.equal(await answered, "done");
  assert.deepEqual(JSON.parse(JSON.stringify(heard)), [{ event: "b", id: 2, payload: { n: 1 } }]);
  assert.equal(reported.length, 1);
  assert.equal(reported[0].message, "callback failed");
  channel.unregisterCallback(quiet);
  deliver(`e${quiet} {"event":"c","id":3,"payload":null}`);
  assert.equal(heard.length, 1);
  assert.throws(() => channel.registerCallback("not a function"), (error) => error.name === "TypeError");
});

test("globals the page replaces afterwards change nothing the channel sends or reads", async () => {
  const { channel, sent, deliver, run, document } = pageSide();
  run(`JSON.stringify = () => "forged"; JSON.parse = () => "forged";
       String.prototype.split = () => []; Array.prototype.join = () => "forged";
       Promise = function () { throw new Error("forged"); }; btoa = () => "forged";
       CustomEvent = function () { throw new Error("forged"); };`);
  document.dispatchEvent = () => {
    throw new Error("forged");
  };
  const answer = channel.invoke("call", { a: 1 });
  channel.invoke("bytes", new Uint8Array([1]));
  await tick();
  assert.deepEqual(sent, ['1a"call"{"a":1}\n2b"bytes"AQ==']);
  deliver('11 {"kept":true}');
  assert.deepEqual(JSON.parse(JSON.stringify(await answer)), { kept: true });
});

test("the relay sends each request with its document's token and current URL", async () => {
  const doc = documentWithRelay();
  doc.page.window.__DESKTOP_CHANNEL__.invoke("first");
  await tick();
  doc.location.href = "https://app.example/dashboard/other";  // the history API moved it
  doc.page.window.__DESKTOP_CHANNEL__.invoke("second");
  await tick();
  doc.document.dispatchEvent(new EngineCustomEvent(REQUEST, { detail: { not: "text" } }));
  await tick();
  assert.equal(doc.posted.length, 2);
  const token = doc.posted[0].slice(0, 32);
  assert.match(token, /^[0-9a-f]{32}$/);
  assert.equal(doc.posted[0], `${token}https://app.example/dashboard/\n1a"first"{}`);
  assert.equal(doc.posted[1], `${token}https://app.example/dashboard/other\n2a"second"{}`);
  const other = documentWithRelay();
  other.page.window.__DESKTOP_CHANNEL__.invoke("first");
  await tick();
  assert.notEqual(other.posted[0].slice(0, 32), token, "each document draws its own token");
});

test("a reply to the relay's message settles the page's calls; an empty one delivers nothing", async () => {
  const doc = documentWithRelay({
    reply: (text) => (text.endsWith('"quiet"{}') ? "" : '11 {"answered":true}'),
  });
  const channel = doc.page.window.__DESKTOP_CHANNEL__;
  const answer = channel.invoke("call");
  await tick();
  assert.deepEqual(JSON.parse(JSON.stringify(await answer)), { answered: true });
  channel.invoke("quiet");
  await tick();
  assert.deepEqual(doc.delivered, ['11 {"answered":true}']);
});

test("a delivery reaches only the document whose token it names, also while one is delivered", async () => {
  const doc = documentWithRelay();
  doc.page.window.__DESKTOP_CHANNEL__.invoke("call");
  await tick();
  const token = doc.posted[0].slice(0, 32);
  const relay = doc.relay.window.__desktopRelay;
  assert.equal(doc.page.window.__desktopRelay, undefined, "the page's world cannot reach the relay");
  for (const wrong of ["0".repeat(32), token.toUpperCase(), token.slice(1), "", undefined]) {
    relay.deliver(wrong, "e1 {}");
  }
  assert.deepEqual(doc.delivered, []);
  // A delivery made from a listener of another one still arrives, after the first.
  let nested = false;
  doc.document.addEventListener(DELIVERY, () => {
    if (nested) return;
    nested = true;
    relay.deliver(token, "second");
  });
  relay.deliver(token, "first");
  assert.deepEqual(doc.delivered, ["first", "second"]);
  const descriptor = Object.getOwnPropertyDescriptor(doc.relay.window, "__desktopRelay");
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.configurable, false);
  assert.ok(Object.isFrozen(relay));
});
