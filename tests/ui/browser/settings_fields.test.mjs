// What is saved is what is shown: a field the profile's limits refuse (or that holds no number) is
// never used, and one they warn about is saved only as typed and only after the listener confirms.
// Each case first makes a valid change elsewhere, so that a Save which ignored the faulty field
// would change the file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { openSettingsPage, startUi, stopUi } from "./settings_browser.mjs";

const tool = process.env.VELOMAR_TOOL;
const artefacts = process.env.VELOMAR_ARTEFACTS;
const work = mkdtempSync(path.join(tmpdir(), "velomar-fields-test-"));
const drive = path.join(work, "drive");
const temp = path.join(work, "tmp");
const profileFile = path.join(drive, "ProgramData", "Velomar Workspace", "configuration.txt");
const installed = "AUDIOGRAM\n10 20 30 40 55 0 15 20 30 45 60 0\n10 20 30 40 55 0 15 20 30 45 60 0\n";

let server;
let browser;
let page;

before(async () => {
  mkdirSync(path.dirname(profileFile), { recursive: true });
  mkdirSync(temp, { recursive: true });
  mkdirSync(artefacts, { recursive: true });
  writeFileSync(profileFile, installed);
  let address;
  ({ server, address } = await startUi(tool, { drive, temp }));
  ({ browser, page } = await openSettingsPage(address));
});

after(async () => {
  if (browser) await browser.close();
  assert.equal(await stopUi(server), 0);
  rmSync(work, { recursive: true, force: true });
});

async function fresh() {
  writeFileSync(profileFile, installed);
  await page.reload();
  await page.waitForSelector("body[data-ready=true]");
}

// Types text into a field as a person does: select what is there, then the keys (a number field
// takes "e" but holds no number then).
async function typeInto(selector, text) {
  await page.click(selector, { clickCount: 3 });
  await page.keyboard.press("Backspace");
  if (text) await page.keyboard.type(text);
}

const refusedCases = [
  { name: "an emptied field", field: "#level-right-1000", typed: "", words: "Right ear, 1000 Hz: empty" },
  { name: "no number", field: "#level-right-1000", typed: "1e", words: "Right ear, 1000 Hz: not a number" },
  { name: "above 200 dB HL", field: "#level-left-4000", typed: "201",
    words: "Left ear, 4000 Hz: 201 dB HL is above 200 dB HL, beyond any listener's hearing level" },
];

for (const c of refusedCases) {
  test(`${c.name} is never used: the chart leaves it out, the fit waits, Save refuses and says which`, async () => {
    await fresh();
    await typeInto("#level-left-500", "25");
    await typeInto(c.field, c.typed);
    assert.equal(await page.getAttribute(c.field, "aria-invalid"), "true");
    assert.equal(await page.inputValue(c.field), c.typed === "1e" ? "" : c.typed, "the field keeps what was typed");
    assert.match(await page.textContent("#level-problems"), new RegExp(c.words.replace(/[()]/g, "\\$&")));
    const [ear, hz] = c.field.slice(7).split("-");
    const levels = await page.evaluate(() => window.velomarAudiogram.levels());
    assert.equal(levels[ear][[250, 500, 1000, 2000, 4000].indexOf(Number(hz))], null, "the chart has no point there");
    assert.match(await page.textContent("#fit-pending"), /waits for these fields/);

    await page.click("#save-button");
    const said = await page.textContent("#save-result");
    assert.ok(said.startsWith("Not saved: ") && said.includes(c.words), said);
    assert.equal(readFileSync(profileFile, "utf8"), installed, "the file is unchanged");
    await page.screenshot({ path: path.join(artefacts, `settings-refused-${c.name.replace(/\W+/g, "-")}.png`), fullPage: true });
    await page.click("#listen-button");
    assert.match(await page.textContent("#listen-result"), /^Not prepared: first correct /);
    assert.deepEqual(page.problems, []);
  });
}

const warnedCases = [
  { field: "#level-right-1000", typed: "130", value: 8, words: "130 dB HL is outside the audiometric range -10 to 120 dB HL" },
  { field: "#level-left-250", typed: "-11", value: 0, words: "-11 dB HL is outside the audiometric range -10 to 120 dB HL" },
];

for (const c of warnedCases) {
  test(`a warned ${c.typed} dB HL is shown and used as typed, and saved only after Save as typed`, async () => {
    await fresh();
    await typeInto("#level-left-500", "25");
    await typeInto(c.field, c.typed);
    assert.equal(await page.inputValue(c.field), c.typed);
    assert.match(await page.textContent("#level-problems"), new RegExp(c.words));
    await page.waitForFunction((typed) => {
      const shown = document.getElementById("fit-tables").dataset.profile;
      return shown && JSON.stringify(JSON.parse(shown)).includes(String(Number(typed)));
    }, c.typed);

    await page.click("#save-button");
    assert.match(await page.textContent("#save-result"), new RegExp("^Check before saving: .*" + c.words));
    assert.equal(readFileSync(profileFile, "utf8"), installed, "nothing is saved without confirming");
    await page.screenshot({ path: path.join(artefacts, `settings-warned-${c.typed}.png`), fullPage: true });
    await page.click("#save-confirm");
    await page.waitForFunction(() => document.getElementById("save-result").textContent.startsWith("Saved"));
    const values = readFileSync(profileFile, "utf8").split("\n")[1].trim().split(/\s+/).map(Number);
    assert.equal(values[c.value], Number(c.typed), "saved as typed");
    assert.equal(values[1], 25);
    assert.deepEqual(page.problems, []);
  });
}

test("an age that is no whole number is refused beside the field and by Save", async () => {
  await fresh();
  await page.check("input[name=form][value=age]");
  await typeInto("#age", "");
  assert.equal(await page.getAttribute("#age", "aria-invalid"), "true");
  assert.match(await page.textContent("#age-problem"), /enter an age in whole years/);
  await page.click("#save-button");
  assert.match(await page.textContent("#save-result"), /^Not saved: Age: enter an age in whole years/);
  assert.equal(readFileSync(profileFile, "utf8"), installed);
});

test("Undo and Reset to saved bring back the fields; the not-saved marker and Saved follow the edits", async () => {
  await fresh();
  assert.equal(await page.isVisible("#unsaved"), false);
  await typeInto("#level-right-1000", "45");
  assert.equal(await page.isVisible("#unsaved"), true);
  await page.click("#undo-button");
  assert.equal(await page.inputValue("#level-right-1000"), "30");
  assert.equal(await page.isVisible("#unsaved"), false);

  await typeInto("#level-right-1000", "45");
  await typeInto("#level-left-2000", "");
  await page.click("#reset-button");
  assert.equal(await page.inputValue("#level-right-1000"), "30");
  assert.equal(await page.inputValue("#level-left-2000"), "40");
  assert.equal(await page.getAttribute("#level-left-2000", "aria-invalid"), "false");

  await typeInto("#level-right-1000", "35");
  await page.click("#save-button");
  await page.waitForFunction(() => document.getElementById("save-result").textContent.startsWith("Saved"));
  assert.equal(await page.isVisible("#unsaved"), false);
  await typeInto("#level-right-1000", "40");
  assert.equal(await page.textContent("#save-result"), "", "Saved ... is cleared by a further edit");
  assert.equal(await page.isVisible("#unsaved"), true);
  await page.screenshot({ path: path.join(artefacts, "settings-not-saved.png") });
  assert.deepEqual(page.problems, []);
});

test("a saved profile that cannot be read is not shown as none saved yet", async () => {
  writeFileSync(profileFile, "AUDIOGRAM\n10 20 x\n");
  await page.reload();
  await page.waitForSelector("body[data-ready=true]");
  const status = await page.textContent("#status");
  assert.ok(!status.includes("none saved yet") && status.includes("cannot be read"), status);
});
