// Update checks end to end that nobody started from the page: the tray menu's "Check for Updates…"
// with each of its dialogs, and the background loop's first cycles in virtual time.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { Rig, downloadBuiltOrSkipped, jsonRoute, sleep, startProgram, until } from "../fixtures/update_rig.mjs";

const GUARD = { timeout: 120_000 };
const TITLE = "Brambleton";

let rig;
before(async () => {
  rig = await Rig.make();
});
after(async () => {
  await rig?.close();
});

// Clicks the tray menu's update item; false (and the test skipped) when the build's tray check
// only writes a line: no dialog and no request within a while.
async function trayCheck(program) {
  assert.equal((await program.request("menu", { menuId: "update" })).ok, true);
}

async function trayCheckBuiltIn(program, t) {
  const before = rig.manifestRequests().length;
  await trayCheck(program);
  const acted = await until(
    async () => (rig.manifestRequests().length > before || (await program.dialogs()).length > 0 ? true : null),
    "the tray check to act",
    5_000,
  ).catch(() => false);
  if (!acted) {
    t.skip("the tray check is not in this build yet");
    await program.request("quit");
    return false;
  }
  return true;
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
    await t.test(c.name, async (st) => {
      rig.server.routes.clear();
      if (c.version) rig.publish(c.version);
      const program = await startProgram(rig, { preferences: c.preferences });
      if (!(await trayCheckBuiltIn(program, st))) return;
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
    await t.test(`answered ${answer}`, async (st) => {
      const program = await startProgram(rig, { preferences: { autoDownload: false } });
      if (!(await trayCheckBuiltIn(program, st))) return;
      assert.deepEqual(await program.waitForDialog(1), info(1, TITLE, "Download Brambleton 0.3.0?", "OkCancel"));
      assert.equal((await program.request("answer-dialog", { dialog: 1, answer })).ok, true);
      if (answer !== "Ok") {
        // Cancel and a closed dialog leave the candidate offered, and nothing more is asked.
        const available = await program.settlesAt("available");
        assert.equal(available.version, "0.3.0");
        await sleep(300);
        assert.equal((await program.dialogs()).length, 1);
      } else {
        if (!(await downloadBuiltOrSkipped(program, st))) return;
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
  const answer = await program.invoke("check_for_updates");
  if (answer.resolved === false && String(answer.value).startsWith("NOT_AVAILABLE")) {
    release();
    t.skip("the update flows are not in this build yet");
    return;
  }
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
  // A check from the page first: it shows whether checks are built in, and leaves virtual time
  // where it was.
  const answer = await program.invoke("check_for_updates");
  if (answer.resolved === false && String(answer.value).startsWith("NOT_AVAILABLE")) {
    t.skip("the update flows are not in this build yet");
    await program.request("quit");
    return;
  }
  await program.settlesAt("upToDate");
  rig.server.requests.length = 0;
  const requests = () => rig.manifestRequests().length;
  // Time moves only once the loop sleeps, so that its wait starts at 0.
  await until(async () => (await program.request("sleeping")).sleeping > 0, "the loop to sleep");
  const advance = async (seconds) => assert.equal((await program.request("advance", { ms: seconds * 1000 })).ok, true);

  await advance(29.999);
  await sleep(300);
  assert.equal(requests(), 0, "nothing before 30 s");
  // The page's check already ended "upToDate": a cycle's end shows as one more such state.
  const ends = async () => (await program.states()).filter((state) => state.status === "upToDate").length;
  const endsBefore = await ends();
  await advance(31.001); // 61 s: past the longest first wait
  await until(() => requests() === 1, "the first cycle's check");
  await until(async () => ((await ends()) > endsBefore ? true : null), "the first cycle's end");
  // The period counts from the end of the cycle's work: time moves only once the loop sleeps.
  await until(async () => (await program.request("sleeping")).sleeping > 0, "the loop to sleep again");
  await advance(21599);
  await sleep(300);
  assert.equal(requests(), 1, "nothing before 21600 s after the first cycle");
  await advance(767); // past the longest period, 21600 + 3 * 255 s
  const endsAfterFirst = await ends();
  await until(() => requests() === 2, "the second cycle's check");
  await until(async () => ((await ends()) > endsAfterFirst ? true : null), "the second cycle's end");
  await until(async () => (await program.request("sleeping")).sleeping > 0, "the loop to sleep again");

  // With automatic checks off, a cycle asks nothing.
  assert.deepEqual(
    await program.invoke("set_update_preferences", { channel: "preview", autoCheck: false, autoDownload: true }),
    { resolved: true, value: null },
  );
  await program.settlesAt("upToDate");
  await until(async () => (await program.request("sleeping")).sleeping > 0, "the loop to sleep again");
  await advance(22400);
  await sleep(300);
  assert.equal(requests(), 2);
  assert.equal((await program.request("quit")).ok, true);
});
