// The update service end to end, as the main page and the user meet it: the real program (through
// the driver, on the real clock) checks a loopback HTTPS update server, downloads a package signed
// by the real `minisign`, asks to install it, saves through the page, and hands over to the
// installer, which writes a marker. Then the restart that finds the update did not take effect.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";

import { Rig, SAVE_EVENT, startProgram, until } from "../fixtures/update_rig.mjs";

const GUARD = { timeout: 120_000 };
const INSTALL_TEXT = "Install Brambleton 0.3.0, and restart? Your work will be saved first.";

const rig = await Rig.make();
after(() => rig.close());

// Checks and downloads until "ready".
async function readyProgram({ legacy = false } = {}) {
  rig.server.requests.length = 0;
  const published = rig.publish("0.3.0", { legacy });
  const program = await startProgram(rig, { preferences: { autoDownload: true } });
  assert.deepEqual(await program.invoke("check_for_updates"), { resolved: true, value: null });
  const ready = await program.settlesAt(["ready", "failed"]);
  assert.equal(ready.status, "ready", JSON.stringify(ready));
  return { program, ready, published };
}

// Asks to install, answers the confirmation with OK, and waits for the save request.
async function confirmInstall(program, ready) {
  assert.deepEqual(await program.invokeOnceFree("install_update", { candidateId: ready.candidateId }), {
    resolved: true,
    value: null,
  });
  const dialog = await program.waitForDialog(1);
  assert.deepEqual(dialog, {
    dialog: 1,
    title: "Software update",
    text: INSTALL_TEXT,
    buttons: "OkCancel",
    kind: "Info",
    open: true,
  });
  assert.equal((await program.request("answer-dialog", { dialog: 1, answer: "Ok" })).ok, true);
  const save = await until(
    async () => (await program.events()).find((event) => event.name === SAVE_EVENT),
    "the save request",
  );
  const preparing = await program.waitForStatus("preparing");
  assert.deepEqual(save.payload, { operationId: preparing.operationId });
  assert.match(preparing.operationId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  return preparing.operationId;
}

for (const legacy of [false, true]) {
  const form = legacy ? 'legacy "Ed"' : 'prehashed "ED"';
  test(`from "checking" to the installer's start, with a ${form} signature`, GUARD, async (t) => {
    const { program, ready, published } = await readyProgram({ legacy });
    assert.deepEqual(await program.statuses(), ["checking", "available", "downloading", "verifying", "ready"]);
    assert.equal(ready.version, "0.3.0");
    assert.equal(ready.downloadedBytes, published.bytes.length);
    assert.equal(ready.error, null);
    // Every manifest request asks past caches; the package request asks for bytes.
    const manifests = rig.manifestRequests();
    assert.ok(manifests.length >= 2, JSON.stringify(manifests.map((r) => r.path)));
    for (const request of manifests) assert.equal(request.headers["cache-control"], "no-cache");
    const packages = rig.server.requestsFor(rig.packagePath("0.3.0"));
    assert.equal(packages.length, 1);
    assert.equal(packages[0].headers.accept, "application/octet-stream");

    const operationId = await confirmInstall(program, ready);
    assert.deepEqual(await program.invoke("acknowledge_update_save", { operationId }), {
      resolved: true,
      value: null,
    });

    // The program hands over: it exits with 0, and the page's last events still arrive.
    assert.deepEqual(await program.exited, { code: 0, signal: null });
    assert.equal(program.exitLine()?.exitCode, 0);
    // Once the installer has started, a restart request is ignored: the exit is a plain one.
    assert.deepEqual(program.exitLine(), { event: "exit", exitCode: 0 });
    assert.deepEqual(await program.statuses(), [
      "checking", "available", "downloading", "verifying", "ready",
      "preparing", "waitingForIdle", "installing",
    ]);
    const preferences = JSON.parse(readFileSync(join(program.settings, "updater-preferences.json"), "utf8"));
    assert.equal(preferences.expectedVersion, "0.3.0");
    // The installer ran from the verified package, with the program's environment.
    const marker = await until(() => program.markerText(), "the installer's marker");
    assert.match(marker, new RegExp(`^token=token-${program.home.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\n`));
  });
}

test("the page's answer to the save request decides the installation", GUARD, async (t) => {
  const cases = [
    { name: "a failure text", answer: (id) => ({ operationId: id, error: "disk full" }), error: "UPDATE_SAVE_FAILED: disk full" },
    { name: "an empty failure text", answer: (id) => ({ operationId: id, error: "" }), error: "UPDATE_SAVE_FAILED: " },
    // An answer for another operation is refused and counts as none: the wait runs out.
    { name: "another operation's id", answer: () => ({ operationId: "11111111-1111-4111-8111-111111111111" }),
      refused: "UPDATE_OPERATION_EXPIRED", error: "UPDATE_SAVE_TIMEOUT" },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { program, ready } = await readyProgram();
      const operationId = await confirmInstall(program, ready);
      const answered = await program.invoke("acknowledge_update_save", c.answer(operationId));
      assert.deepEqual(answered, c.refused ? { resolved: false, value: c.refused } : { resolved: true, value: null });
      const failed = await program.settlesAt(["failed", "installing"], 30_000);
      assert.equal(failed.status, "failed");
      assert.equal(failed.error, c.error);
      // Nothing was handed over: the program runs on, and no installer started.
      assert.equal(program.exitLine(), null);
      assert.equal(program.markerText(), null);
      // A failed installation drops the package: it must be downloaded again.
      const before = (await program.states()).length;
      assert.deepEqual(await program.invokeOnceFree("install_update", { candidateId: ready.candidateId }), {
        resolved: true,
        value: null,
      });
      const again = await until(async () => (await program.states()).slice(before).find((s) => s.status === "failed"), "the second installation to fail");
      assert.equal(again.error, "UPDATE_NOT_READY");
      assert.equal((await program.request("quit")).ok, true);
    });
  }
});

test("a cancel while the installation waits for the page keeps the package ready", GUARD, async () => {
  const { program, ready } = await readyProgram();
  const operationId = await confirmInstall(program, ready);
  assert.deepEqual(await program.invoke("cancel_update_install", { operationId }), {
    resolved: true,
    value: null,
  });
  const back = await program.settlesAt(["ready", "failed"]);
  assert.equal(back.status, "ready");
  assert.equal(back.operationId, null);
  // The page's answer now comes too late.
  assert.deepEqual(await program.invoke("acknowledge_update_save", { operationId }), {
    resolved: false,
    value: "UPDATE_OPERATION_EXPIRED",
  });
  assert.equal(program.markerText(), null);
  assert.equal((await program.request("quit")).ok, true);
});

test('a restart that finds the update not applied reports "UPDATE_NOT_APPLIED"', GUARD, async () => {
  const program = await startProgram(rig, { preferences: { expectedVersion: "0.3.0" } });
  const state = await program.invoke("get_update_state");
  assert.equal(state.resolved, true);
  assert.equal(state.value.status, "failed");
  assert.equal(state.value.error, "UPDATE_NOT_APPLIED: expected 0.3.0");
  assert.equal(state.value.currentVersion, "0.3.0-rc.8");
  assert.equal((await program.request("quit")).ok, true);

  // Running the expected version instead clears the record without a failure.
  const current = await startProgram(rig, { preferences: { expectedVersion: "0.3.0-rc.8" } });
  const fine = await current.invoke("get_update_state");
  assert.equal(fine.value.status, "idle");
  assert.equal(fine.value.error, null);
  const preferences = JSON.parse(readFileSync(join(current.settings, "updater-preferences.json"), "utf8"));
  assert.equal(preferences.expectedVersion, null);
  assert.equal((await current.request("quit")).ok, true);
});
