// Trying a profile before saving it, Undo and Redo, and a fair Listen, in Debian's chromium
// against a real `velomar ui --no-browser` with a drive C, home and PipeWire folder of the
// test's own (no PipeWire answers there).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { openSettingsPage, startUi, stopUi } from "./settings_browser.mjs";

const tool = process.env.VELOMAR_TOOL;
const artefacts = process.env.VELOMAR_ARTEFACTS;
const work = mkdtempSync(path.join(tmpdir(), "velomar-try-test-"));
// A profile written by hand (its own line ends and a note), so that only its own bytes equal it.
const saved = "AUDIOGRAM\r\n10 20 30 40 55 0 15 20 30 45 60 0\r\n10 20 30 40 55 0 15 20 30 45 60 0\r\n# from the clinic\r\n";

let run = 0;
// A drive of its own with the saved profile, velomar ui on it and the page open.
async function openPage() {
  const folder = path.join(work, String(++run));
  const drive = path.join(folder, "drive");
  const temp = path.join(folder, "tmp");
  const home = path.join(folder, "home");
  const profileFile = path.join(drive, "ProgramData", "Velomar Workspace", "configuration.txt");
  mkdirSync(path.dirname(profileFile), { recursive: true });
  mkdirSync(temp, { recursive: true });
  mkdirSync(home, { recursive: true });
  writeFileSync(profileFile, saved);
  const env = { HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_RUNTIME_DIR: path.join(folder, "run"),
                PIPEWIRE_RUNTIME_DIR: path.join(folder, "run") };
  const { server, address } = await startUi(tool, { drive, temp, env });
  const { browser, page } = await openSettingsPage(address, { args: ["--autoplay-policy=no-user-gesture-required"] });
  return { server, browser, page, profileFile, drive };
}

async function typeInto(page, selector, text) {
  await page.click(selector, { clickCount: 3 });
  await page.keyboard.press("Backspace");
  if (text) await page.keyboard.type(text);
}

const fileHolds = (file, line) => existsSync(file) && readFileSync(file, "latin1").includes(line);
async function waitFor(check, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) assert.fail(`${what} within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

before(() => mkdirSync(artefacts, { recursive: true }));
after(() => rmSync(work, { recursive: true, force: true }));

test("Try it now puts the values on screen into the profile file; Go back to saved restores its bytes", async () => {
  const { server, browser, page, profileFile } = await openPage();
  try {
    assert.equal(await page.isVisible("#keep-button"), false, "nothing to keep before trying");
    await page.check("#try-switch");
    await typeInto(page, "#level-right-1000", "50");
    await waitFor(() => fileHolds(profileFile, "15 20 50 45 60 0"), "the tried value in the file");
    assert.match(await page.textContent("#try-result"), /^Trying the profile on screen\./);
    assert.equal(await page.isVisible("#unsaved"), true, "trying is not saving");

    // A refused field is not tried: the file keeps the last usable profile.
    await typeInto(page, "#level-right-2000", "");
    await page.waitForFunction(() => document.getElementById("try-result").textContent.startsWith("Not tried: first correct Right ear, 2000 Hz"));
    assert.ok(fileHolds(profileFile, "15 20 50 45 60 0"));
    await typeInto(page, "#level-right-2000", "45");
    await page.waitForFunction(() => document.getElementById("try-result").textContent.startsWith("Trying"));
    await page.screenshot({ path: path.join(artefacts, "settings-trying.png"), fullPage: true });

    await page.click("#go-back-button");
    await page.waitForFunction(() => document.getElementById("try-result").textContent.includes("Velomar uses your saved profile again"));
    assert.equal(readFileSync(profileFile, "latin1"), saved, "the saved bytes, exactly");
    assert.equal(await page.isChecked("#try-switch"), false);
    assert.equal(await page.isVisible("#go-back-button"), false);
    assert.equal(await page.inputValue("#level-right-1000"), "50", "the values on screen stay");
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
    await stopUi(server);
  }
});

test("Keep saves the tried profile", async () => {
  const { server, browser, page, profileFile } = await openPage();
  try {
    await page.check("#try-switch");
    await typeInto(page, "#level-left-500", "35");
    await page.waitForFunction(() => document.getElementById("try-result").textContent.startsWith("Trying"));
    await page.waitForFunction(() => !document.getElementById("try-actions").hidden);
    await page.click("#keep-button");
    await page.waitForFunction(() => document.getElementById("save-result").textContent.startsWith("Saved"));
    assert.match(await page.textContent("#try-result"), /^Kept/);
    assert.ok(fileHolds(profileFile, "10 35 30 40 55 0"));
    assert.equal(await page.isVisible("#unsaved"), false);
    assert.equal(readFileSync(profileFile + ".bak", "latin1"), saved, "the hand-written file kept beside, as Save keeps it");
    await stopUi(server);
    assert.ok(fileHolds(profileFile, "10 35 30 40 55 0"), "what was kept stays when velomar ui ends");
  } finally {
    await browser.close();
    await stopUi(server);
  }
});

for (const ending of [
  { name: "velomar ui is stopped", end: async ({ server }) => { server.kill("SIGTERM"); await new Promise((r) => server.on("exit", r)); } },
  { name: "the page is closed", end: async ({ page }) => { await page.close(); } },
]) {
  test(`the saved profile comes back when ${ending.name} while trying`, async () => {
    const opened = await openPage();
    const { server, browser, page, profileFile } = opened;
    try {
      await page.check("#try-switch");
      await typeInto(page, "#level-left-4000", "80");
      await waitFor(() => fileHolds(profileFile, "10 20 30 40 80 0"), "the tried value in the file");
      await ending.end(opened);
      await waitFor(() => readFileSync(profileFile, "latin1") === saved, "the saved bytes back");
    } finally {
      await browser.close();
      await stopUi(server);
    }
  });
}

test("Redo brings back what Undo took, by button and by keys; an edit after Undo clears it", async () => {
  const { server, browser, page } = await openPage();
  try {
    await typeInto(page, "#level-right-500", "40");
    await page.click("#level-left-250");
    await typeInto(page, "#level-left-250", "25");
    await page.keyboard.press("Control+z");
    assert.equal(await page.inputValue("#level-left-250"), "10");
    await page.click("#undo-button");
    assert.equal(await page.inputValue("#level-right-500"), "20");
    assert.equal(await page.isVisible("#unsaved"), false);
    await page.click("#redo-button");
    assert.equal(await page.inputValue("#level-right-500"), "40");
    await page.keyboard.press("Control+Shift+Z");
    assert.equal(await page.inputValue("#level-left-250"), "25");
    assert.equal(await page.isDisabled("#redo-button"), true, "nothing left to redo");
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Control+y");
    assert.equal(await page.inputValue("#level-left-250"), "25");

    await page.click("#undo-button");
    assert.equal(await page.isDisabled("#redo-button"), false);
    await typeInto(page, "#level-right-4000", "65");
    assert.equal(await page.isDisabled("#redo-button"), true, "an edit after Undo clears Redo");
    await page.keyboard.press("Control+y");
    assert.equal(await page.inputValue("#level-left-250"), "10");
    assert.equal(await page.isVisible("#unsaved"), true);
    assert.deepEqual(page.problems, []);

    // Leaving with the edits not saved still asks first: the page's handler cancels the leaving.
    const asks = () => page.evaluate(() => {
      const leaving = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(leaving);
      return leaving.defaultPrevented;
    });
    assert.equal(await asks(), true);
    await page.click("#reset-button");
    assert.equal(await asks(), false, "nothing to lose once the saved profile is on screen");
  } finally {
    await browser.close();
    await stopUi(server);
  }
});

// The RMS in dB of full scale of every sample of the clips the players hold now, decoded as the
// browser decodes them.
async function playerLevels(page) {
  return page.evaluate(async () => {
    const token = document.querySelector("meta[name=velomar-token]").content;
    const result = {};
    for (const which of ["before", "after"]) {
      const audio = document.getElementById(`audio-${which}`);
      const bytes = await (await fetch(audio.dataset.clip, { headers: { "X-Velomar-Token": token } })).arrayBuffer();
      const buffer = await new OfflineAudioContext(1, 1, Number(audio.dataset.sampleRate)).decodeAudioData(bytes);
      let sum = 0;
      let count = 0;
      let full = 0;
      for (let c = 0; c < buffer.numberOfChannels; c++)
        for (const v of buffer.getChannelData(c)) { sum += v * v; count++; if (Math.abs(v) >= 32767 / 32768) full++; }
      result[which] = { db: 10 * Math.log10(sum / count), full };
    }
    return result;
  });
}

test("Listen compares at one loudness by default, names the difference and plays either way", async () => {
  const { server, browser, page } = await openPage();
  try {
    await page.click("#listen-button");
    await page.waitForSelector("#players:not([hidden])", { timeout: 60000 });
    const matched = await playerLevels(page);
    assert.ok(Math.abs(matched.after.db - matched.before.db) < 0.5, JSON.stringify(matched));

    await page.uncheck("#level-match");
    await page.waitForFunction(() => document.getElementById("audio-after").dataset.clip.endsWith("/after.wav"));
    const plain = await playerLevels(page);
    const louder = plain.after.db - plain.before.db;
    assert.ok(louder > 1, `after is louder as rendered: ${louder}`);
    const words = await page.textContent("#clip-loudness");
    assert.match(words, new RegExp(`^After is ${Math.round(louder)} dB louder than before\\. They play as rendered\\.`));
    await page.check("#level-match");
    await page.waitForFunction(() => document.getElementById("audio-after").dataset.clip.endsWith("/after-matched.wav"));
    assert.match(await page.textContent("#clip-loudness"), /Both play at the same loudness/);
    await page.screenshot({ path: path.join(artefacts, "settings-listen-matched.png"), fullPage: true });
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
    await stopUi(server);
  }
});

// A mono 16-bit WAV at 48 kHz of a 3 kHz tone; its data chunk announces announcedBytes.
function toneWav(file, frames, amplitude, announcedBytes = frames * 2) {
  const data = Buffer.alloc(frames * 2);
  for (let n = 0; n < frames; n++) data.writeInt16LE(Math.round(32767 * amplitude * Math.sin((2 * Math.PI * 3000 * n) / 48000)), n * 2);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0, "latin1");
  head.writeUInt32LE(36 + announcedBytes, 4);
  head.write("WAVEfmt ", 8, "latin1");
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(48000, 24);
  head.writeUInt32LE(96000, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36, "latin1");
  head.writeUInt32LE(announcedBytes, 40);
  writeFileSync(file, Buffer.concat([head, data]));
}

async function listenToFile(page, file) {
  await page.check("input[name=clip][value=file]");
  await page.setInputFiles("#clip-file", file);
  const previous = await page.getAttribute("#audio-after", "data-clip");
  await page.click("#listen-button");
  await page.waitForFunction((p) => document.getElementById("audio-after").dataset.clip !== p ||
    document.getElementById("alert").textContent !== "", previous, { timeout: 60000 });
}

test("Listen names the limiter's work, follows the player to the clip's end and refuses a file cut short", async () => {
  const { server, browser, page } = await openPage();
  try {
    const loud = path.join(work, "loud.wav");
    toneWav(loud, 24000, 0.7); // 0.5 s
    await listenToFile(page, loud);
    await page.uncheck("#level-match");
    await page.waitForFunction(() => document.getElementById("audio-after").dataset.clip.endsWith("/after.wav"));
    const { after } = await playerLevels(page);
    const held = await page.textContent("#clip-held");
    const shown = held.match(/^([\d\u00a0]+) samples \(([\d.]+) %\) held at full scale: lower the input/);
    assert.ok(shown, held);
    assert.equal(Number(shown[1].replace(/\u00a0/g, "")), after.full, "the count is what the after clip holds at full scale");
    assert.equal(shown[2], ((100 * after.full) / 24000).toFixed(1));
    await page.screenshot({ path: path.join(artefacts, "settings-listen-held.png"), fullPage: true });

    await page.evaluate(() => { for (const a of document.querySelectorAll("audio")) a.muted = true; });
    await page.click("#play-after");
    await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Playing after Velomar"));
    await page.waitForFunction(() => document.getElementById("audio-after").ended, null, { timeout: 10000 });
    await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("The clip ended"));
    assert.equal(await page.getAttribute("#play-after", "aria-pressed"), "false");

    const cut = path.join(work, "cut.wav");
    toneWav(cut, 240, 0.1, 96000); // announces 1 s, holds 0.005 s
    await listenToFile(page, cut);
    await page.screenshot({ path: path.join(artefacts, "settings-listen-cut-short.png") });
    assert.match(await page.textContent("#alert"), /this WAV file is cut short: its header announces 1\.0 s of sound, the file holds only 0\.005 s/);
    assert.deepEqual(page.problems.filter((p) => !p.includes("status of 400")), [], "only the refusal itself");
  } finally {
    await browser.close();
    await stopUi(server);
  }
});
