// Update checks end to end that nobody started from the page: the tray menu's "Check for Updates…"
// with each of its dialogs, and the background loop's first cycles in virtual time.
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { Rig, jsonRoute, sleep, startProgram, until } from "../fixtures/update_rig.mjs";

const GUARD = { timeout: 120_000 };
const TITLE = "Brambleton";

const rig = await Rig.make();
after(() => rig.close());

test("a check from the page offers the release, remembers it, and reports what it finds", GUARD, async () => {
  rig.server.routes.clear();
  rig.server.requests.length = 0;
  rig.publish("0.3.0");
  const program = await startProgram(rig, { preferences: { autoDownload: false } });
  assert.deepEqual(await program.invoke("check_for_updates"), { resolved: true, value: null });
  const available = await program.settlesAt(["available", "failed"]);
  assert.deepEqual(await program.statuses(), ["checking", "available"]);
  assert.equal(available.version, "0.3.0");
  assert.equal(available.notes, "Faster start-up.");
  assert.match(available.candidateId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(typeof available.lastChecked, "number");
  assert.equal(available.error, null);
  // Nothing but manifests was asked for, each past any cache.
  assert.ok(rig.server.requests.length > 0);
  for (const request of rig.server.requests) {
    assert.equal(request.path, "/updates/preview.json");
    assert.equal(request.headers["cache-control"], "no-cache");
  }

  // The same release again is the same candidate.
  const states = (await program.states()).length;
  assert.deepEqual(await program.invokeOnceFree("check_for_updates"), { resolved: true, value: null });
  const again = await until(async () => (await program.states()).slice(states).find((s) => s.status === "available"), "the second check");
  assert.equal(again.candidateId, available.candidateId);

  // A channel without a manifest.
  rig.server.routes.clear();
  assert.deepEqual(await program.invokeOnceFree("check_for_updates"), { resolved: true, value: null });
  const missing = await until(async () => {
    const last = (await program.states()).at(-1);
    return last.status === "channelUnavailable" ? last : null;
  }, "the channel to be missing");
  assert.equal(missing.error, "UPDATE_CHANNEL_UNAVAILABLE");
  assert.equal((await program.request("quit")).ok, true);
});

// Clicks the tray menu's update item.
async function trayCheck(program) {
  assert.equal((await program.request("menu", { menuId: "update" })).ok, true);
}

const info = (dialog, title, text, buttons = "Ok") => ({ dialog, title, text, buttons, kind: "Info", open: true });

test("the tray check's dialogs", GUARD, async (t) => {
  const cases = [
    {
      name: "nothing newer on the preview channel",
      preferences: { channel: "preview" },
      version: "0.3.0-rc.8",
      dialog: info(1, TITLE, "Brambleton is up to date."),
    },
    {
      name: "an older stable release while a preview runs",
      preferences: { channel: "stable" },
      version: "0.2.9",
      dialog: info(1, TITLE, "Waiting for a newer stable release. Your current preview version will not be downgraded."),
    },
    {
      name: "no manifest for the channel",
      preferences: { channel: "preview" },
      version: null,
      dialog: info(1, "Software update", "UPDATE_CHANNEL_UNAVAILABLE"),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      rig.server.routes.clear();
      if (c.version) rig.publish(c.version);
      const program = await startProgram(rig, { preferences: c.preferences });
      await trayCheck(program);
      assert.deepEqual(await program.waitForDialog(1), c.dialog);
      assert.equal((await program.request("answer-dialog", { dialog: 1, answer: "Ok" })).ok, true);
      assert.equal((await program.dialogs()).length, 1);
      assert.equal((await program.request("quit")).ok, true);
    });
  }
});

test("the tray check asks before it downloads, then asks to install", GUARD, async (t) => {
  rig.server.routes.clear();
  rig.publish("0.3.0");
  for (const answer of ["Cancel", "Close", "Ok"]) {
    await t.test(`answered ${answer}`, GUARD, async () => {
      const program = await startProgram(rig, { preferences: { autoDownload: false } });
      await trayCheck(program);
      assert.deepEqual(await program.waitForDialog(1), info(1, TITLE, "Download Brambleton 0.3.0?", "OkCancel"));
      assert.equal((await program.request("answer-dialog", { dialog: 1, answer })).ok, true);
      if (answer !== "Ok") {
        // Cancel and a closed dialog leave the candidate offered, and nothing more is asked.
        const available = await program.settlesAt("available");
        assert.equal(available.version, "0.3.0");
        await sleep(300);
        assert.equal((await program.dialogs()).length, 1);
      } else {
        await program.settlesAt("ready");
        assert.deepEqual(
          await program.waitForDialog(2),
          info(2, "Software update", "Install Brambleton 0.3.0, and restart? Your work will be saved first.", "OkCancel"),
        );
        assert.equal((await program.request("answer-dialog", { dialog: 2, answer: "Cancel" })).ok, true);
        assert.equal((await program.settlesAt("ready")).operationId, null);
      }
      assert.equal((await program.request("quit")).ok, true);
    });
  }
});

test("a tray check while another update operation runs says so and leaves it alone", GUARD, async (t) => {
  rig.server.routes.clear();
  const { manifest } = rig.publish("0.3.0-rc.8");
  // The page's check waits on the manifest until the busy dialog has been shown.
  let release;
  const released = new Promise((resolve) => (release = resolve));
  rig.server.route("/updates/preview.json", async (req, res) => {
    await released;
    jsonRoute(manifest)(req, res);
  });
  const program = await startProgram(rig, { preferences: {} });
  assert.deepEqual(await program.invoke("check_for_updates"), { resolved: true, value: null });
  await program.waitForStatus("checking");
  await trayCheck(program);
  assert.deepEqual(await program.waitForDialog(1), info(1, TITLE, "An update operation is already running."));
  release();
  assert.equal((await program.settlesAt(["upToDate", "failed"])).status, "upToDate");
  assert.equal((await program.dialogs()).length, 1);
  assert.equal((await program.request("quit")).ok, true);
});

// The background loop waits 30 + (b mod 31) s, b a byte drawn once per run, then checks; after
// each check it waits 21600 + 3b s. In virtual time the test moves past each bound.
test("the background loop's first cycles in virtual time", GUARD, async (t) => {
  rig.server.routes.clear();
  rig.publish("0.3.0-rc.8");
  rig.server.requests.length = 0;
  const program = await startProgram(rig, { args: [], preferences: { autoCheck: true } });
  const requests = () => rig.manifestRequests().length;
  // Time moves only once the loop sleeps, so that its first wait starts at 0.
  await until(async () => (await program.request("sleeping")).sleeping > 0, "the loop to sleep", 5_000);
  const advance = async (seconds) => assert.equal((await program.request("advance", { ms: seconds * 1000 })).ok, true);

  await advance(29.999);
  await sleep(300);
  assert.equal(requests(), 0, "nothing before 30 s");
  await advance(31.001); // 61 s: past the longest first wait
  // Each poll is a request, so that the work threads hand to the main thread runs.
  const polled = (count) => async () => (await program.request("sleeping")) && requests() === count;
  await until(polled(1), "the first cycle's check");
  await program.settlesAt("upToDate");
  await until(async () => (await program.request("sleeping")).sleeping > 0, "the loop to sleep again");
  await advance(21599);
  await sleep(300);
  assert.equal(requests(), 1, "nothing before 21600 s after the first cycle");
  await advance(767); // past the longest period, 21600 + 3 * 255 s
  await until(polled(2), "the second cycle's check");

  // With automatic checks off, a cycle asks nothing (asked once the cycle has given the update
  // operation back).
  await until(async () => {
    const answer = await program.invoke("set_update_preferences", { channel: "preview", autoCheck: false, autoDownload: true });
    if (answer.resolved) return true;
    assert.deepEqual(answer, { resolved: false, value: "UPDATE_BUSY" });
    return false;
  }, "the second cycle to end");
  await program.settlesAt("upToDate");
  await until(async () => (await program.request("sleeping")).sleeping > 0, "the loop to sleep again");
  await advance(22400);
  await sleep(300);
  assert.equal(requests(), 2);
  assert.equal((await program.request("quit")).ok, true);
});
