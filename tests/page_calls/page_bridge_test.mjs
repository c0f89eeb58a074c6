// Runs the page bridge script in a fresh script context with a fake channel object, and checks
// what a page can see and do with the two globals.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const script = readFileSync(new URL("../../src/page_calls/page_bridge.js", import.meta.url), "utf8");

function fakeChannel() {
  const calls = [];
  const callbacks = new Map();
  let nextCallback = 1;
  let nextEvent = 100;
  return {
    calls,
    callbacks,
    registerCallback(handler) {
      const id = nextCallback++;
      callbacks.set(id, handler);
      calls.push(["registerCallback", id]);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
      calls.push(["unregisterCallback", id]);
    },
    invoke(command, args) {
      calls.push(["invoke", command, args]);
      if (command === "plugin:event|listen") return Promise.resolve(nextEvent++);
      if (command === "refused") return Promise.reject("Command refused not allowed by ACL");
      return Promise.resolve({ echoed: command });
    },
  };
}

// The page's window is an ordinary object inside its own script context, so the property rules
// are those of any object, not of the context's global proxy.
function page({ withChannel = true } = {}) {
  const context = vm.createContext({});
  vm.runInContext("var window = {};", context);
  if (withChannel) context.window.__DESKTOP_CHANNEL__ = fakeChannel();
  vm.runInContext(script, context);
  const window = context.window;
  window.run = (code) => vm.runInContext(code, context);
  return window;
}

// Values made in the page's context have that context's prototypes: compare their JSON.
const plain = (value) => JSON.parse(JSON.stringify(value));

test("globals are fixed, hidden from enumeration and frozen", () => {
  const window = page();
  for (const name of ["__BRAMBLETON_NATIVE__", "__BRAMBLETON_DESKTOP__"]) {
    const descriptor = Object.getOwnPropertyDescriptor(window, name);
    assert.equal(descriptor.configurable, false, name);
    assert.equal(descriptor.enumerable, false, name);
    assert.equal(descriptor.writable, false, name);
    assert.ok(Object.isFrozen(descriptor.value), name);
    assert.ok(!Object.keys(window).includes(name), name);
    assert.ok(!window.run("Object.keys(window)").includes(name), name);
  }
  // Strict-mode code gets an exception for each kind of change; the values stay.
  assert.throws(() => window.run('"use strict"; window.__BRAMBLETON_NATIVE__ = 1;'));
  assert.throws(() => window.run('"use strict"; delete window.__BRAMBLETON_DESKTOP__;'));
  assert.throws(() => window.run('"use strict"; window.__BRAMBLETON_NATIVE__.extra = 1;'));
  assert.throws(() => window.run('"use strict"; window.__BRAMBLETON_DESKTOP__.invoke = null;'));
  assert.equal(window.__BRAMBLETON_DESKTOP__.isDesktop, true);
});

test("the native global lists its members in order and keeps capabilities changeable", () => {
  const native = page().__BRAMBLETON_NATIVE__;
  assert.deepEqual(Object.keys(native), ["kind", "capabilities", "invoke", "listen"]);
  assert.equal(native.kind, "desktop");
  assert.deepEqual([...native.capabilities],
    ["deepLink", "desktopAutostart", "desktopWindow", "externalUrl", "hostInfo"]);
  assert.ok(!Object.isFrozen(native.capabilities));
  native.capabilities.push("extra");
  assert.equal(native.capabilities.length, 6);
  const desktop = page().__BRAMBLETON_DESKTOP__;
  assert.deepEqual(Object.keys(desktop), ["isDesktop", "invoke", "listen"]);
});

test("both globals share the same functions", () => {
  const window = page();
  assert.equal(window.__BRAMBLETON_NATIVE__.invoke, window.__BRAMBLETON_DESKTOP__.invoke);
  assert.equal(window.__BRAMBLETON_NATIVE__.listen, window.__BRAMBLETON_DESKTOP__.listen);
});

test("invoke forwards the promise and sends {} when arguments are left out", async () => {
  const window = page();
  const channel = window.__DESKTOP_CHANNEL__;
  assert.deepEqual(await window.__BRAMBLETON_NATIVE__.invoke("desktop_info"), { echoed: "desktop_info" });
  await window.__BRAMBLETON_NATIVE__.invoke("desktop_info", undefined);
  await window.__BRAMBLETON_NATIVE__.invoke("x", { a: 1 });
  assert.deepEqual(plain(channel.calls.map((c) => c[2])), [{}, {}, { a: 1 }]);
  await assert.rejects(window.__BRAMBLETON_DESKTOP__.invoke("refused"), (reason) =>
    reason === "Command refused not allowed by ACL");
});

test("listen registers, then asks to listen; unlisten withdraws the callback before asking", async () => {
  const window = page();
  const channel = window.__DESKTOP_CHANNEL__;
  const handler = () => {};
  const unlisten = await window.__BRAMBLETON_NATIVE__.listen("brambleton:update", handler);
  assert.equal(channel.callbacks.get(1), handler);
  await unlisten();
  assert.deepEqual(JSON.parse(JSON.stringify(channel.calls)), [
    ["registerCallback", 1],
    ["invoke", "plugin:event|listen", { event: "brambleton:update", target: { kind: "Any" }, handler: 1 }],
    ["unregisterCallback", 1],
    ["invoke", "plugin:event|unlisten", { event: "brambleton:update", eventId: 100 }],
  ]);
  assert.equal(channel.callbacks.size, 0);
});

test("the channel is looked up at each use, not when the script runs", async () => {
  const window = page({ withChannel: false });
  const missing = (error) => error.name === "Error" && /command channel/.test(error.message);
  assert.throws(() => window.__BRAMBLETON_NATIVE__.invoke("desktop_info"), missing);
  await assert.rejects(window.__BRAMBLETON_NATIVE__.listen("e", () => {}), missing);
  window.__DESKTOP_CHANNEL__ = fakeChannel();
  assert.deepEqual(await window.__BRAMBLETON_NATIVE__.invoke("desktop_info"), { echoed: "desktop_info" });
});

test("a second run in the same document changes nothing", () => {
  const window = page();
  const native = window.__BRAMBLETON_NATIVE__;
  window.run(script);
  assert.equal(window.__BRAMBLETON_NATIVE__, native);
});
