// The settings page as a listener uses it, in Debian's chromium driven headless by playwright-core,
// against a real `velomar ui --no-browser` with a drive C of the test's own.
//   VELOMAR_TOOL       the built velomar program
//   VELOMAR_EXAMPLES   the examples folder (the clip Listen plays by default)
//   VELOMAR_ARTEFACTS  where the screenshot of the page is kept
//   CHROMIUM           the browser (default /usr/bin/chromium)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { openSettingsPage, startUi, stopUi } from "./settings_browser.mjs";

const tool = process.env.VELOMAR_TOOL;
const examples = process.env.VELOMAR_EXAMPLES;
const artefacts = process.env.VELOMAR_ARTEFACTS;
assert.ok(tool && examples && artefacts, "VELOMAR_TOOL, VELOMAR_EXAMPLES and VELOMAR_ARTEFACTS are set");

const work = mkdtempSync(path.join(tmpdir(), "velomar-page-test-"));
const drive = path.join(work, "drive");
const temp = path.join(work, "tmp");
const profileFile = path.join(drive, "ProgramData", "Velomar Workspace", "configuration.txt");
const left = [10, 20, 30, 40, 55];
const right = [15, 20, 30, 45, 60];

let server;
let address;
let browser;
let page;

// Total frames and rate of a FLAC file, from its STREAMINFO block.
function flacLength(file) {
  const b = readFileSync(file);
  assert.equal(b.toString("latin1", 0, 4), "fLaC");
  const rate = (b[18] << 12) | (b[19] << 4) | (b[20] >> 4);
  const frames = (b[21] & 0x0f) * 2 ** 32 + b.readUInt32BE(22);
  return { frames, rate };
}

// The prescribed gain per band centre of channel processors 0 and 1, from velomar fit --json.
function fitGains(profile) {
  const report = JSON.parse(execFileSync(tool, ["fit", "--json", "--profile", profile], { encoding: "utf8" }));
  return report.processors.map((p) => Object.fromEntries(p.bands.map((b) => [b.centreHz, b.gainDb])));
}

// A mono 16-bit WAV of frames frames at rate Hz: a 1 kHz tone.
function toneWav(file, frames, rate) {
  const data = Buffer.alloc(frames * 2);
  for (let n = 0; n < frames; n++) data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 1000 * n) / rate)), n * 2);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0, "latin1");
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8, "latin1");
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); // PCM
  head.writeUInt16LE(1, 22); // one channel
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36, "latin1");
  head.writeUInt32LE(data.length, 40);
  writeFileSync(file, Buffer.concat([head, data]));
}

async function decodedClips() {
  return page.evaluate(async () => {
    const result = {};
    for (const which of ["before", "after"]) {
      const audio = document.getElementById(`audio-${which}`);
      if (audio.readyState < 1) await new Promise((r) => audio.addEventListener("loadedmetadata", r, { once: true }));
      // The page's own clip again (the page's policy lets nothing fetch its blob: addresses).
      const token = document.querySelector("meta[name=velomar-token]").content;
      const bytes = await (await fetch(audio.dataset.clip, { headers: { "X-Velomar-Token": token } })).arrayBuffer();
      const buffer = await new OfflineAudioContext(1, 1, Number(audio.dataset.sampleRate)).decodeAudioData(bytes);
      result[which] = { duration: audio.duration, frames: buffer.length, channels: buffer.numberOfChannels,
                        error: audio.error && audio.error.code };
    }
    return result;
  });
}

before(async () => {
  mkdirSync(path.dirname(profileFile), { recursive: true });
  mkdirSync(temp, { recursive: true });
  mkdirSync(artefacts, { recursive: true });
  writeFileSync(profileFile, `AUDIOGRAM\n${left.join(" ")} 0 ${right.join(" ")} 0\n${left.join(" ")} 0 ${right.join(" ")} 0\n`);
  ({ server, address } = await startUi(tool, { drive, temp }));
  ({ browser, page } = await openSettingsPage(address, { args: ["--autoplay-policy=no-user-gesture-required"] }));
});

after(async () => {
  if (page) {
    await page.screenshot({ path: path.join(artefacts, "settings-page.png"), fullPage: true });
  }
  if (browser) await browser.close();
  assert.equal(await stopUi(server), 0, "velomar ui ends cleanly when interrupted");
  rmSync(work, { recursive: true, force: true });
});

test("the page's address holds no secret once opened, and its code opens nothing again", async () => {
  assert.equal(new URL(page.url()).search, "", page.url());
  const other = await browser.newContext();
  const again = await other.newPage();
  const reply = await again.goto(address);
  assert.equal(reply.status(), 403);
  assert.match(await again.textContent("body"), /used already/);
  await other.close();
});

test("the page shows the installed audiogram in the table", async () => {
  for (const [ear, levels] of [["left", left], ["right", right]])
    for (const [i, hz] of [250, 500, 1000, 2000, 4000].entries())
      assert.equal(await page.inputValue(`#level-${ear}-${hz}`), String(levels[i]), `${ear} ${hz} Hz`);
  assert.deepEqual(page.problems, []);
});

test("dragging the left ear's 2 kHz point to 50 dB HL updates the table and the fit", async () => {
  await page.check("input[name=ear][value=left]");
  const from = await page.evaluate(() => window.velomarAudiogram.pointPosition("left", 2000));
  const to = await page.evaluate(() => window.velomarAudiogram.pointPosition("left", 2000, 50));
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, (from.y + to.y) / 2, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.inputValue("#level-left-2000"), "50");
  assert.equal(await page.inputValue("#level-right-2000"), String(right[3]), "the right ear stays");

  // The fit shown is the one of the profile now on screen.
  await page.waitForFunction(() => {
    const shown = document.getElementById("fit-tables").dataset.profile;
    return shown && JSON.parse(shown).left[3] === 50;
  }, null, { timeout: 20000 });
  const shownGain = Number(await page.getAttribute("#fit-left-2000-gain", "data-value"));

  // Save, and the installed profile reads back as the levels on screen.
  await page.click("#save-button");
  await page.waitForFunction(() => document.getElementById("save-result").textContent.startsWith("Saved"));
  const lines = readFileSync(profileFile, "utf8").split("\n");
  assert.equal(lines[0], "AUDIOGRAM");
  const values = lines[1].trim().split(/\s+/).map(Number);
  assert.deepEqual(values.slice(0, 5), [10, 20, 30, 50, 55]);
  assert.deepEqual(values.slice(6, 11), right);

  // velomar fit of the saved profile gives the gain the page shows at 2 kHz.
  const gains = fitGains(profileFile);
  assert.equal(shownGain, gains[0][2000]);
  assert.equal(await page.textContent("#fit-left-2000-gain"), gains[0][2000].toFixed(2).replace("-", "\u2212"));
  assert.equal(Number(await page.getAttribute("#fit-right-2000-gain", "data-value")), gains[1][2000]);
});

test("the table takes the keyboard and the chart follows", async () => {
  await page.fill("#level-right-500", "35");
  const point = await page.evaluate(() => window.velomarAudiogram.pointPosition("right", 500));
  const expected = await page.evaluate(() => window.velomarAudiogram.pointPosition("right", 500, 35));
  assert.ok(Math.abs(point.y - expected.y) < 0.5);
  await page.focus("#audiogram-chart");
  await page.keyboard.press("r");
  await page.keyboard.press("ArrowLeft"); // from 2 kHz (the last point dragged) to 1 kHz
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.inputValue("#level-right-1000"), String(right[2] + 5));
});

test("Listen gives before and after clips of the input's length that the browser plays", async () => {
  const clip = flacLength(path.join(examples, "speech.flac"));
  await page.click("#listen-button");
  await page.waitForSelector("#players:not([hidden])", { timeout: 60000 });
  const decoded = await decodedClips();
  for (const which of ["before", "after"]) {
    assert.equal(decoded[which].error, null, which);
    assert.equal(decoded[which].frames, clip.frames, `${which} has the input's length`);
    assert.ok(Math.abs(decoded[which].duration - clip.frames / clip.rate) < 0.001, which);
  }
  assert.deepEqual(readdirSync(temp), [], "the render's temporary files are gone");

  // Switching between them keeps the place.
  await page.evaluate(() => { document.getElementById("audio-before").muted = true; document.getElementById("audio-after").muted = true; });
  await page.click("#play-before");
  await page.evaluate(() => { document.getElementById("audio-before").currentTime = 2.5; });
  await page.click("#play-after");
  const place = await page.evaluate(() => ({
    after: document.getElementById("audio-after").currentTime,
    beforePaused: document.getElementById("audio-before").paused,
  }));
  assert.ok(place.after >= 2.5 && place.after < 3.5, `after starts at ${place.after}`);
  assert.equal(place.beforePaused, true);
  await page.click("#pause");
  assert.deepEqual(page.problems, []);
});

test("Listen takes a file of the listener's own, at its rate and channel count", async () => {
  const file = path.join(work, "tone.wav");
  toneWav(file, 33075, 44100); // 0.75 s
  await page.check("input[name=clip][value=file]");
  await page.setInputFiles("#clip-file", file);
  const previous = await page.getAttribute("#audio-after", "data-clip");
  await page.click("#listen-button");
  await page.waitForFunction((p) => document.getElementById("audio-after").dataset.clip !== p, previous, { timeout: 60000 });
  const decoded = await decodedClips();
  for (const which of ["before", "after"]) {
    assert.equal(decoded[which].frames, 33075, which);
    assert.equal(decoded[which].channels, 1, which);
    assert.ok(Math.abs(decoded[which].duration - 0.75) < 0.001, which);
  }
  assert.match(await page.textContent("#clip-facts"), /1 channel at 44100 Hz/);
  assert.equal(await page.textContent("#clip-stale"), "");
  assert.deepEqual(readdirSync(temp), []);
  assert.deepEqual(page.problems, []);
});

test("the age form gives the fit of that age and saves it", async () => {
  await page.check("input[name=form][value=age]");
  assert.equal(await page.isVisible("#audiogram-panel"), false);
  await page.fill("#age", "70");
  assert.match(await page.textContent("#clip-stale"), /profile changed/, "the clips are of the audiogram");
  await page.waitForFunction(() => {
    const shown = document.getElementById("fit-tables").dataset.profile;
    return shown && JSON.parse(shown).age === 70;
  }, null, { timeout: 20000 });
  const profile = path.join(work, "age-70.txt");
  execFileSync(tool, ["profile", "age", "70", "--output", profile]);
  const gains = fitGains(profile);
  assert.equal(Number(await page.getAttribute("#fit-left-4000-gain", "data-value")), gains[0][4000]);
  assert.match(await page.textContent("#fit-table-left"), /\(from age\)/);

  // The profile's limits judge an age as every face does: the effect reads -3 and counts it as 18.
  await page.fill("#age", "-3");
  assert.match(await page.textContent("#age-problem"), /^age -3 is outside 18 to 98: the effect treats it as 18/);
  await page.fill("#age", "4.5");
  assert.equal(await page.getAttribute("#age", "aria-invalid"), "true");
  await page.fill("#age", "70");
  await page.click("#save-button");
  await page.waitForFunction(() => document.getElementById("save-result").textContent.startsWith("Saved"));
  assert.equal(readFileSync(profileFile, "utf8"), readFileSync(profile, "utf8"));
  assert.deepEqual(page.problems, []);
});
