// The settings page of velomar.exe ui, served under wine, in Debian's chromium driven headless by
// playwright-core from Linux over loopback: the seeded endpoints with a switch each (also the one
// not present), what happens to devices never seen, the status
// facts, Listen of the example, and a switch that attaches the effect to an
// endpoint and detaches it again. Started by tests/wine/check-velomar-ui.sh with:
//   VELOMAR_UI_ADDRESS  the address velomar.exe ui printed (token included)
//   VELOMAR_ENDPOINTS   JSON {"plain", "vendor", "disabled", "gone"}: the fixture's endpoint ids
//   VELOMAR_CLSID       the effect's class id
//   VELOMAR_ARTEFACTS   where the screenshot of the page is kept
//   CHROMIUM            the browser (default /usr/bin/chromium)
// and WINEPREFIX, for reading the registry with wine's reg.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
// Run from the folder tests/ui/browser/install-modules.sh prepares, beside the shared module.
import { openSettingsPage } from "./settings_browser.mjs";

const address = process.env.VELOMAR_UI_ADDRESS;
const endpoints = JSON.parse(process.env.VELOMAR_ENDPOINTS || "{}");
const clsid = process.env.VELOMAR_CLSID;
const artefacts = process.env.VELOMAR_ARTEFACTS;
assert.ok(address && endpoints.plain && clsid && artefacts, "the check script's variables are set");

const renderKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
const streamEffect = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5";

// The stream effect of an endpoint as the registry holds it ("" when there is none).
function streamEffectOf(id) {
  try {
    const out = execFileSync("wine", ["reg", "query", `${renderKey}\\${id}\\FxProperties`, "/v", streamEffect],
      { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    const line = out.split(/\r?\n/).find((l) => l.includes(streamEffect));
    return line ? line.trim().split(/\s+/).pop() : "";
  } catch {
    return "";
  }
}

let browser;
let page;

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  // The first page from a server under wine takes longer.
  ({ browser, page } = await openSettingsPage(address, { readyTimeout: 60000 }));
});

after(async () => {
  if (page) await page.screenshot({ path: path.join(artefacts, "windows-settings-page.png"), fullPage: true });
  if (browser) await browser.close();
});

test("the devices section lists every endpoint, also one not present now, each with a switch", async () => {
  assert.equal(await page.isVisible("#devices-section"), true);
  const switches = page.locator("#devices input[role=switch]");
  const ids = await switches.evaluateAll((inputs) => inputs.map((i) => i.dataset.id));
  assert.deepEqual(ids.slice().sort(), [endpoints.plain, endpoints.vendor, endpoints.disabled, endpoints.gone].sort());
  // Its endpoint stays while it is away: the switch works, and applies when it is back.
  const gone = page.getByRole("switch", { name: "Velomar on Old HDMI Output" });
  assert.equal(await gone.isEnabled(), true);
  assert.match(await page.textContent("#devices"), /Old HDMI Output \(not present, the switch applies when it is used again\)/);
  assert.match(await page.textContent("#new-devices"),
    /never connected to this PC before .* gets a new entry in Windows with its driver's settings and without Velomar\. It appears here, switched off: switch it on\./);
  const plain = page.getByRole("switch", { name: "Velomar on Speakers (High Definition Audio Device)" });
  assert.equal(await plain.isChecked(), false);
  assert.match(await page.textContent("#devices"), /Speakers \(Laptop Audio\) \(active, enhancements off\)/);
  assert.match(await page.textContent("#devices"),
    /Effect now: a maker's stream effect \{0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9\}, enhancements off\. Switching on: Velomar replaces the maker's stream effect \{0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9\}: its stream enhancements stop until velomar detach; enhancements are switched on again/);
  assert.match(await page.textContent("#status-lines"), /Velomar.s effect is not registered with Windows: install Velomar again \(velomar install\)/);
  assert.deepEqual(page.problems, []);
});

test("Listen of the example gives two playable clips of the example's length", async () => {
  await page.click("#listen-button");
  await page.waitForSelector("#players:not([hidden])", { timeout: 60000 });
  const clips = await page.evaluate(async () => {
    const result = {};
    for (const which of ["before", "after"]) {
      const audio = document.getElementById(`audio-${which}`);
      if (audio.readyState < 1) await new Promise((r) => audio.addEventListener("loadedmetadata", r, { once: true }));
      result[which] = { duration: audio.duration, frames: Number(audio.dataset.frames), error: audio.error && audio.error.code };
    }
    return result;
  });
  for (const which of ["before", "after"]) {
    assert.equal(clips[which].error, null, `${which} plays`);
    assert.ok(Math.abs(clips[which].duration - clips[which].frames / 48000) < 0.01, `${which}: ${clips[which].duration} s`);
  }
  assert.equal(clips.before.frames, clips.after.frames);
  assert.equal(await page.getAttribute("#clip-file", "accept"), ".wav,audio/wav,audio/x-wav");
  assert.deepEqual(page.problems, []);
});

test("Listen of a file that is not WAV says what to do, the reader's reason behind Details", async () => {
  const file = path.join(artefacts, "not-a-wav.flac");
  writeFileSync(file, "fLaC and no more");
  await page.check("input[name=clip][value=file]");
  await page.setInputFiles("#clip-file", file);
  await page.click("#listen-button");
  await page.waitForFunction(() => /this is a FLAC file/.test(document.getElementById("alert").textContent),
    null, { timeout: 60000 });
  const alert = await page.evaluate(() => {
    const more = document.querySelector("#alert details");
    return {
      words: document.getElementById("alert").firstChild.textContent,
      summary: more && more.querySelector("summary").textContent,
      details: more && more.textContent,
      open: more && more.open,
    };
  });
  assert.match(alert.words, /^Listen failed: this is a FLAC file, and Velomar on Windows listens to WAV files only: save the clip as a WAV file/);
  assert.doesNotMatch(alert.words, /RIFF/);
  assert.equal(alert.summary, "Details");
  assert.equal(alert.open, false);
  assert.match(alert.details, /it does not start as RIFF WAVE/);
  await page.check("input[name=clip][value=example]");
  // The refused request is the browser's only complaint.
  assert.deepEqual(page.problems.filter((p) => !/status of 400/.test(p)), []);
  page.problems.length = 0;
});

test("the switch attaches the effect to the endpoint and detaches it again", async () => {
  const plain = page.getByRole("switch", { name: "Velomar on Speakers (High Definition Audio Device)" });
  await plain.check();
  await page.waitForFunction(() => /: attached; /.test(document.getElementById("devices-result").textContent),
    null, { timeout: 60000 });
  assert.equal(streamEffectOf(endpoints.plain).toUpperCase(), clsid.toUpperCase());
  // The list is drawn again from the server's answer: the switch stays on.
  assert.equal(await page.getByRole("switch", { name: "Velomar on Speakers (High Definition Audio Device)" }).isChecked(), true);
  // The status names devices as the listener knows them; their ids stay out of it.
  assert.match(await page.textContent("#status-lines"), /Speakers \(High Definition Audio Device\): active, attached/);
  assert.doesNotMatch(await page.textContent("#status-lines"), /\{[0-9a-f]{8}-/i);

  await page.getByRole("switch", { name: "Velomar on Speakers (High Definition Audio Device)" }).uncheck();
  await page.waitForFunction(() => /detached, Velomar is no longer in its effects/.test(document.getElementById("devices-result").textContent),
    null, { timeout: 60000 });
  assert.notEqual(streamEffectOf(endpoints.plain).toUpperCase(), clsid.toUpperCase());
  assert.deepEqual(page.problems, []);
});
