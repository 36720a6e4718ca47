// The audiogram chart by touch and by keyboard, what a screen reader is told and when, and the
// words beside the fit, on a phone-sized touch screen with the example audiogram installed.
//   VELOMAR_TOOL, VELOMAR_EXAMPLES, VELOMAR_ARTEFACTS, CHROMIUM as for the other browser tests
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, copyFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { openSettingsPage, startUi, stopUi } from "./settings_browser.mjs";

const tool = process.env.VELOMAR_TOOL;
const examples = process.env.VELOMAR_EXAMPLES;
const artefacts = process.env.VELOMAR_ARTEFACTS;
assert.ok(tool && examples && artefacts, "VELOMAR_TOOL, VELOMAR_EXAMPLES and VELOMAR_ARTEFACTS are set");

const work = mkdtempSync(path.join(tmpdir(), "velomar-input-test-"));
const drive = path.join(work, "drive");
const temp = path.join(work, "tmp");
const profileFile = path.join(drive, "ProgramData", "Velomar Workspace", "configuration.txt");
const example = path.join(examples, "audiogram-sloping.txt");
const carried = [250, 500, 1000, 2000, 4000];
// The example's levels, as its file holds them.
const installed = { left: [20, 25, 35, 50, 60], right: [15, 25, 30, 45, 55] };

let server;
let browser;
let page;
let cdp;

before(async () => {
  mkdirSync(path.dirname(profileFile), { recursive: true });
  mkdirSync(temp, { recursive: true });
  mkdirSync(artefacts, { recursive: true });
  copyFileSync(example, profileFile);
  let address;
  ({ server, address } = await startUi(tool, { drive, temp }));
  ({ browser, page } = await openSettingsPage(address, {
    pageOptions: { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 },
  }));
  cdp = await page.context().newCDPSession(page);
  page.setDefaultTimeout(10000);
});

after(async () => {
  if (browser) await browser.close();
  assert.equal(await stopUi(server), 0);
  rmSync(work, { recursive: true, force: true });
});

async function fresh() {
  copyFileSync(example, profileFile);
  await page.reload();
  await page.waitForSelector("body[data-ready=true]");
}

async function fields() {
  const shown = { left: [], right: [] };
  for (const ear of ["left", "right"])
    for (const hz of carried) shown[ear].push(Number(await page.inputValue(`#level-${ear}-${hz}`)));
  return shown;
}

// Where a point is drawn, in the window's coordinates, with the chart scrolled into view first.
async function pointAt(ear, hz, level) {
  await page.locator("#audiogram-chart").scrollIntoViewIfNeeded();
  return page.evaluate(([e, h, l]) => window.velomarAudiogram.pointPosition(e, h, l), [ear, hz, level]);
}

// One finger put down at from, moved to to in steps and lifted, as the browser gets it from a
// touch screen: its own scrolling follows unless the page keeps the touch.
async function swipe(from, to, steps = 12) {
  await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: from.x, y: from.y }] });
  for (let k = 1; k <= steps; k++) {
    const x = from.x + ((to.x - from.x) * k) / steps;
    const y = from.y + ((to.y - from.y) * k) / steps;
    await cdp.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [{ x, y }] });
  }
  await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  // Scrolling is the compositor's: let it settle.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.waitForTimeout(300);
}

const scrollTop = () => page.evaluate(() => document.scrollingElement.scrollTop);

// The chart's accessible name and description as chromium computes them for a screen reader.
async function chartAccessible() {
  const { result } = await cdp.send("Runtime.evaluate", { expression: "document.getElementById('audiogram-chart')" });
  const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { objectId: result.objectId, fetchRelatives: false });
  const node = nodes.find((n) => !n.ignored) || nodes[0];
  return { name: node.name && node.name.value, description: node.description && node.description.value };
}

const tapCases = [
  { name: "on the right ear's 1000 Hz point", at: ["right", 1000], selected: "Right ear, 1000 Hz: 30 dB HL", ear: "right" },
  { name: "at 60 dB HL in the 1000 Hz column, away from any point", at: ["right", 1000, 60],
    selected: "Right ear, 1000 Hz: 30 dB HL", ear: "right" },
  { name: "on the left ear's 2000 Hz point", at: ["left", 2000], selected: "Left ear, 2000 Hz: 50 dB HL", ear: "left" },
  { name: "in the 8000 Hz column", at: ["right", 8000, 40], selected: null, ear: "right",
    said: "Velomar's profile holds 250 to 4000 Hz; it does not use 8000 Hz." },
];

for (const c of tapCases) {
  test(`a tap ${c.name} moves no point${c.selected ? " and selects " + c.selected : ""}`, async () => {
    await fresh();
    const at = await pointAt(...c.at);
    await page.touchscreen.tap(at.x, at.y);
    assert.deepEqual(await fields(), installed, "every field as installed");
    assert.deepEqual(await page.evaluate(() => window.velomarAudiogram.levels()), installed, "every point where it was");
    // The page opens with the right ear's 2000 Hz point selected.
    assert.equal(await page.textContent("#chart-point"), `Selected: ${c.selected || "Right ear, 2000 Hz: 45 dB HL"}.`);
    assert.equal(await page.isChecked(`input[name=ear][value=${c.ear}]`), true, "the ear radio names the selected point's ear");
    if (c.said) assert.equal(await page.textContent("#status"), c.said);
    else assert.match(await page.textContent("#status"), new RegExp(`^Selected ${c.selected}\\. Drag the point`));
    assert.equal(await page.isVisible("#unsaved"), false, "nothing to save");
    assert.deepEqual(page.problems, []);
  });
}

test("a drag that starts on a point moves it with the finger, and the page stays where it is", async () => {
  await fresh();
  const from = await pointAt("right", 2000);
  const to = await pointAt("right", 2000, 65);
  const top = await scrollTop();
  await swipe(from, to);
  assert.equal(await page.inputValue("#level-right-2000"), "65");
  assert.equal(await page.inputValue("#level-left-2000"), "50", "the other ear stays");
  assert.equal(await scrollTop(), top, "the page did not scroll");
  assert.equal(await page.textContent("#chart-point"), "Selected: Right ear, 2000 Hz: 65 dB HL.");
  await page.screenshot({ path: path.join(artefacts, "settings-touch-dragged.png") });
  assert.deepEqual(page.problems, []);
});

test("a swipe that starts beside the points scrolls the page and moves nothing", async () => {
  await fresh();
  const from = await pointAt("right", 500, 100);
  const top = await scrollTop();
  await swipe(from, { x: from.x, y: from.y - 250 });
  assert.ok((await scrollTop()) - top > 100, `scrolled from ${top} to ${await scrollTop()}`);
  assert.deepEqual(await fields(), installed);
  assert.deepEqual(page.problems, []);
});

test("on focus the chart is named with its selected point; keys move through it as the help says", async () => {
  await fresh();
  await page.focus("#audiogram-chart");
  const focused = await chartAccessible();
  assert.equal(focused.name, "Audiogram chart Selected: Right ear, 2000 Hz: 45 dB HL.");
  assert.match(focused.description, /Home and End the lowest \(250 Hz\) and the highest \(4000 Hz\)/);
  assert.match(focused.description, /Page Up and Page Down by 10 dB/);

  // Each key from where the one before left the selection.
  const keys = [
    { key: "Home", selected: "Right ear, 250 Hz: 15 dB HL" },
    { key: "End", selected: "Right ear, 4000 Hz: 55 dB HL" },
    { key: "PageDown", selected: "Right ear, 4000 Hz: 65 dB HL", field: ["right", 4000, "65"] },
    { key: "PageUp", selected: "Right ear, 4000 Hz: 55 dB HL", field: ["right", 4000, "55"] },
    { key: "PageUp", selected: "Right ear, 4000 Hz: 45 dB HL", field: ["right", 4000, "45"] },
    { key: "ArrowDown", selected: "Right ear, 4000 Hz: 50 dB HL", field: ["right", 4000, "50"] },
    { key: "l", selected: "Left ear, 4000 Hz: 60 dB HL", ear: "left" },
    { key: "Home", selected: "Left ear, 250 Hz: 20 dB HL" },
    { key: "PageUp", selected: "Left ear, 250 Hz: 10 dB HL", field: ["left", 250, "10"] },
    { key: "ArrowRight", selected: "Left ear, 500 Hz: 25 dB HL" },
    { key: "R", selected: "Right ear, 500 Hz: 25 dB HL", ear: "right" },
  ];
  for (const k of keys) {
    await page.keyboard.press(k.key);
    assert.equal(await page.textContent("#chart-point"), `Selected: ${k.selected}.`, k.key);
    assert.equal(await page.textContent("#status"), k.selected, `${k.key} is said`);
    if (k.field) assert.equal(await page.inputValue(`#level-${k.field[0]}-${k.field[1]}`), k.field[2], k.key);
    if (k.ear) assert.equal(await page.isChecked(`input[name=ear][value=${k.ear}]`), true, `${k.key} checks the ${k.ear} ear`);
  }
  assert.equal((await chartAccessible()).name, "Audiogram chart Selected: Right ear, 500 Hz: 25 dB HL.");
  // The keys never scrolled the page away from the chart.
  assert.ok(await page.locator("#audiogram-chart").isVisible());
  assert.deepEqual(page.problems, []);
});

test("the lowest and highest level stop Page Up and Page Down", async () => {
  await fresh();
  await page.fill("#level-right-250", "-5");
  await page.fill("#level-right-500", "115");
  await page.focus("#audiogram-chart");
  await page.keyboard.press("Home");
  await page.keyboard.press("PageUp");
  assert.equal(await page.inputValue("#level-right-250"), "-10");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("PageDown");
  assert.equal(await page.inputValue("#level-right-500"), "120");
});

// Everything each live region of the page says (its text each time it changes), with the time.
async function listenToLiveRegions() {
  await page.evaluate(() => {
    const regions = [...document.querySelectorAll("[aria-live], [role=alert], [role=status], [role=log]")];
    window.spoken = [];
    const last = new Map(regions.map((r) => [r, r.textContent]));
    new MutationObserver(() => {
      for (const r of regions) {
        if (r.textContent === last.get(r)) continue;
        last.set(r, r.textContent);
        const assertive = r.getAttribute("role") === "alert" || r.getAttribute("aria-live") === "assertive";
        window.spoken.push({ id: r.id, assertive, text: r.textContent, at: performance.now() });
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

const typingCases = [
  { name: "-5 dB HL", form: "audiogram", field: "#level-right-1000", typed: "-5", said: "" },
  { name: "130 dB HL", form: "audiogram", field: "#level-right-1000", typed: "130",
    said: "Right ear, 1000 Hz: 130 dB HL is outside the audiometric range -10 to 120 dB HL; saved only if you confirm." },
  { name: "an age of 70", form: "age", field: "#age", typed: "70", said: "" },
  { name: "an age of -3", form: "age", field: "#age", typed: "-3",
    said: "Age -3 is outside 18 to 98: the effect treats it as 18 (no age-related loss); saved only if you confirm." },
];

for (const c of typingCases) {
  test(`typing ${c.name} interrupts nothing; ${c.said ? "its warning is said politely once typing pauses" : "nothing is said"}`, async () => {
    await fresh();
    if (c.form === "age") await page.check("input[name=form][value=age]");
    await listenToLiveRegions();
    // Typed over what the field holds, key by key, as a person types.
    await page.focus(c.field);
    await page.keyboard.press("Control+A");
    await page.keyboard.type(c.typed, { delay: 250 });
    const typed = await page.evaluate(() => performance.now());
    await page.waitForTimeout(1800);
    const spoken = await page.evaluate(() => window.spoken);
    assert.deepEqual(spoken.filter((s) => s.assertive), [], "nothing assertive");
    assert.deepEqual(spoken.filter((s) => s.at < typed + 500), [], "nothing while typing");
    const news = spoken.filter((s) => s.id === "field-news").map((s) => s.text);
    assert.deepEqual(news, c.said ? [c.said] : [], "said once after the pause");
    assert.equal(await page.inputValue(c.field), c.typed);
    assert.deepEqual(page.problems, []);
  });
}

// The fit's figures of the example, by velomar fit --json of the installed file: processor 0 is
// the left ear, 1 the right; measured gains at -60, -40, -20 dBFS.
function exampleFit() {
  const report = JSON.parse(execFileSync(tool, ["fit", "--json", "--profile", example], { encoding: "utf8" }));
  const ear = (p) => Object.fromEntries(report.processors[p].bands.map((b) => [b.centreHz, { gain: b.gainDb, quiet: b.measuredGainDb[0] }]));
  return { left: ear(0), right: ear(1) };
}
const shown = (v) => (v > 0 ? "+" : "") + v.toFixed(2).replace("-", "\u2212");

test("beside the fit: why measured and prescribed gains differ, and what the unmeasured bands get", async () => {
  await fresh();
  const fit = exampleFit();
  assert.equal(shown(fit.right[250].gain), "\u22127.35", "the example's figure");
  assert.equal(shown(fit.right[250].quiet), "+5.63");
  assert.match(await page.textContent("#levels-table"), /not used/);
  assert.doesNotMatch(await page.textContent("#levels-table"), /not measured/);
  assert.match(await page.textContent("#audiogram-panel"), /Velomar's profile holds 250 to 4000 Hz; it does not use 8000 Hz\./);
  for (const ear of ["right", "left"]) {
    await page.check(`input[name=fit-ear][value=${ear}]`);
    const f = fit[ear];
    const why = await page.textContent("#fit-why");
    assert.ok(why.startsWith("Why measured and prescribed gains differ: Velomar's neighbouring bands overlap"), why);
    assert.ok(why.includes(`At 250 Hz the ${ear} ear's prescription is ${shown(f[250].gain)} dB, but the gain ` +
      `measured there for quiet sounds is ${shown(f[250].quiet)} dB: the bands beside it, at ` +
      `125 Hz (${shown(f[125].gain)} dB) and 500 Hz (${shown(f[500].gain)} dB), pass the sound too.`), why);
    const caption = await page.textContent("#fit-caption");
    assert.doesNotMatch(caption, /stays 0 dB/);
    assert.ok(caption.startsWith("Hollow points: bands the profile holds no level for (62.5 Hz, 125 Hz, 8 kHz and 16 kHz). " +
      "Velomar prescribes them 0 dB; their measured gain is what the bands beside them pass, which overlap them " +
      `(8 kHz: ${shown(f[8000].quiet)} dB for quiet sounds).`), caption);
    assert.equal(f[8000].gain, 0);
    assert.ok(f[8000].quiet > 10, "the example's 8 kHz band gains through its neighbour");
    // The fit's table says the same figures.
    assert.equal(await page.textContent(`#fit-${ear}-250-gain`), shown(f[250].gain).replace("+", ""));
    assert.match(await page.textContent(`#fit-table-${ear}`), /8 kHz\s*no level/);
  }
  await page.locator("#fit-section").screenshot({ path: path.join(artefacts, "settings-fit-words.png") });
  assert.deepEqual(page.problems, []);
});
