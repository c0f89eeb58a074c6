// The update download end to end, against a loopback HTTPS server that misbehaves on purpose: a
// cancel mid-body, a tampered package, a stranger's key, a package over the size cap, a server that
// stalls and drops the connection mid-body, and a manifest that changes while the package comes.
import assert from "node:assert/strict";
import { after, test } from "node:test";

import {
  Rig,
  bytesRoute,
  hugeRoute,
  installerPackage,
  jsonRoute,
  makeKeyPair,
  sign,
  startProgram,
  until,
} from "../fixtures/update_rig.mjs";

const GUARD = { timeout: 120_000 };
// The largest package the program takes.
const CAP = 536870912;

const rig = await Rig.make();
after(() => rig.close());

// A gate a route can wait on: `opened` lets every waiting chunk through.
function gate() {
  let open;
  const opened = new Promise((resolve) => (open = resolve));
  return { opened, open };
}

// Starts a check that downloads at once.
async function checkAndDownload() {
  rig.server.requests.length = 0;
  const program = await startProgram(rig, { preferences: { autoDownload: true } });
  assert.deepEqual(await program.invoke("check_for_updates"), { resolved: true, value: null });
  return program;
}

test("a cancel during the download goes back to \"available\"", GUARD, async (t) => {
  const bytes = installerPackage(256 * 1024);
  const held = gate();
  rig.publish("0.3.0", { bytes, route: bytesRoute(bytes, { hold: (offset) => (offset > 0 ? held.opened : null) }) });
  const program = await checkAndDownload();
  // Progress is published at most every 200 ms: the package request shows the transfer has begun.
  const downloading = await until(
    async () => rig.server.requestsFor(rig.packagePath("0.3.0")).length > 0 &&
      (await program.states()).findLast((s) => s.status === "downloading"),
    "the package to be on its way",
  );
  assert.deepEqual(await program.invoke("cancel_update_download", { operationId: downloading.operationId }), {
    resolved: true,
    value: null,
  });
  // "available" first, then the operation's id is cleared.
  const available = await until(async () => {
    const last = (await program.states()).at(-1);
    return last.status !== "downloading" && last.operationId === null ? last : null;
  }, "the download to end");
  assert.equal(available.status, "available", JSON.stringify(available));
  assert.equal(available.error, null);
  held.open();
  assert.equal((await program.request("quit")).ok, true);
});

test("a package that does not match its signature is refused after \"verifying\"", GUARD, async (t) => {
  const stranger = makeKeyPair(rig.dir, "stranger");
  const cases = [
    { name: "one byte changed on the way", publish: { tamper: true } },
    { name: "signed by a stranger's key", publish: { keys: stranger } },
    { name: "signed by a stranger's key, legacy form", publish: { keys: stranger, legacy: true } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      rig.publish("0.3.0", c.publish);
      const program = await checkAndDownload();
      const failed = await program.settlesAt(["failed", "ready"]);
      assert.equal(failed.status, "failed");
      assert.equal(failed.error, "UPDATE_SIGNATURE_INVALID");
      assert.deepEqual((await program.statuses()).slice(-3), ["downloading", "verifying", "failed"]);
      assert.equal((await program.request("quit")).ok, true);
    });
  }
});

test("a package declared one byte over the cap is refused without being read", GUARD, async (t) => {
  rig.publish("0.3.0");
  rig.server.route(rig.packagePath("0.3.0"), hugeRoute(CAP + 1));
  const program = await checkAndDownload();
  const failed = await program.settlesAt(["failed", "ready"]);
  assert.equal(failed.status, "failed");
  assert.equal(failed.error, "UPDATE_PACKAGE_TOO_LARGE");
  // Not retried.
  assert.equal(rig.server.requestsFor(rig.packagePath("0.3.0")).length, 1);
  assert.equal((await program.request("quit")).ok, true);
});

test("a server that stalls mid-body and then drops the connection is tried again", GUARD, async (t) => {
  const bytes = installerPackage(128 * 1024);
  const published = rig.publish("0.3.0", { bytes });
  const signed = bytesRoute(bytes);
  let attempts = 0;
  rig.server.route(rig.packagePath("0.3.0"), (req, res) => {
    attempts += 1;
    if (attempts > 1) return signed(req, res);
    // Half the body, a little more once the progress throttle has passed (so the first attempt's
    // count is seen above 0), a stall, then the connection goes.
    const half = bytes.length / 2;
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
    res.write(bytes.subarray(0, half));
    setTimeout(() => res.write(bytes.subarray(half, half + 1024)), 500);
    setTimeout(() => res.destroy(), 1500);
  });
  const program = await checkAndDownload();
  const ready = await program.settlesAt(["ready", "failed"]);
  assert.equal(ready.status, "ready", JSON.stringify(ready));
  assert.equal(ready.downloadedBytes, published.bytes.length);
  assert.equal(attempts, 2);
  // The second attempt starts its count from 0 again, after the first one's progress.
  const counts = (await program.states()).filter((s) => s.status === "downloading").map((s) => s.downloadedBytes);
  const progressed = counts.findIndex((n) => n > 0);
  assert.ok(progressed >= 0 && counts.slice(progressed).includes(0), JSON.stringify(counts));
  assert.equal((await program.request("quit")).ok, true);
});

test("a manifest that changes during the download expires the candidate", GUARD, async (t) => {
  const bytes = installerPackage(64 * 1024);
  const held = gate();
  const { manifest } = rig.publish("0.3.0", {
    bytes,
    route: bytesRoute(bytes, { hold: (offset) => (offset > 0 ? held.opened : null) }),
  });
  const program = await checkAndDownload();
  await until(
    async () => rig.server.requestsFor(rig.packagePath("0.3.0")).length > 0 &&
      (await program.states()).some((s) => s.status === "downloading"),
    "the package to be on its way",
  );
  // The same version re-signed in the other form: another candidate.
  const { writeFileSync } = await import("node:fs");
  const file = `${rig.dir}/resigned.exe`;
  writeFileSync(file, bytes);
  const changed = rig.manifest("0.3.0", sign(file, rig.keys, { legacy: true }), { revision: 2 });
  assert.notEqual(changed.platforms["windows-x86_64"].signature, manifest.platforms["windows-x86_64"].signature);
  rig.server.route("/updates/preview.json", jsonRoute(changed));
  held.open();
  const failed = await program.settlesAt(["failed", "ready"]);
  assert.equal(failed.status, "failed");
  assert.equal(failed.error, "UPDATE_CANDIDATE_EXPIRED");
  assert.equal((await program.request("quit")).ok, true);
});
