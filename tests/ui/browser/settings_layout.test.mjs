// The page on the screens listeners have: every box inside the window, no sideways scrolling, the
// chart no taller than the window, chart text at the page's font size, axis labels never "null",
// a focus ring that stands out, Pause unlike a pressed toggle, dashes scaled for the screen. A
// screenshot of each is kept in the build folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { startUi, stopUi } from "./settings_browser.mjs";

const tool = process.env.VELOMAR_TOOL;
const artefacts = process.env.VELOMAR_ARTEFACTS;
const work = mkdtempSync(path.join(tmpdir(), "velomar-layout-test-"));
const drive = path.join(work, "drive");
const temp = path.join(work, "tmp");
const profileFile = path.join(drive, "ProgramData", "Velomar Workspace", "configuration.txt");

let server;
let address;
let browser;
let session;

before(async () => {
  mkdirSync(path.dirname(profileFile), { recursive: true });
  mkdirSync(temp, { recursive: true });
  mkdirSync(artefacts, { recursive: true });
  writeFileSync(profileFile, "AUDIOGRAM\n10 20 30 40 55 0 15 20 30 45 60 0\n10 20 30 40 55 0 15 20 30 45 60 0\n");
  ({ server, address } = await startUi(tool, { drive, temp }));
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
  // The printed address opens once; every screen's context below shares the session it gives.
  const first = await browser.newContext();
  await (await first.newPage()).goto(address);
  session = await first.cookies();
  address = new URL("/", address).href;
  await first.close();
});

async function newContext(options) {
  const context = await browser.newContext(options);
  await context.addCookies(session);
  return context;
}

after(async () => {
  if (browser) await browser.close();
  assert.equal(await stopUi(server), 0);
  rmSync(work, { recursive: true, force: true });
});

// 200 % zoom of a 1366 x 768 window is a 683 x 384 CSS-pixel window at two device pixels each.
const screens = [
  { name: "1366x768", width: 1366, height: 768, scale: 1, wholeTable: true },
  { name: "1920x1080", width: 1920, height: 1080, scale: 1, wholeTable: true },
  { name: "phone-390x844", width: 390, height: 844, scale: 3, mobile: true },
  { name: "zoom-200", width: 683, height: 384, scale: 2 },
];

// WCAG's contrast ratio of two "rgb(r, g, b)" colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

for (const screen of screens) {
  test(`at ${screen.name} everything fits the window`, async () => {
    const context = await newContext({
      viewport: { width: screen.width, height: screen.height },
      deviceScaleFactor: screen.scale, isMobile: !!screen.mobile, hasTouch: !!screen.mobile,
    });
    const page = await context.newPage();
    try {
      await page.goto(address);
      await page.waitForSelector("body[data-ready=true]");
      const facts = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        return {
          innerWidth, innerHeight,
          scrollWidth: document.scrollingElement.scrollWidth,
          table: document.getElementById("levels-table").parentElement.getBoundingClientRect(),
          tableRegion: box("levels-table").right <= document.getElementById("levels-table").parentElement.getBoundingClientRect().right + 0.5,
          chart: box("audiogram-chart"),
          // The plot itself; its legend below may take the next screen.
          fitChart: document.querySelector("#fit-chart canvas").getBoundingClientRect(),
          labels: window.velomarAudiogram.axisLabels(),
          drawing: window.velomarAudiogram.drawing(),
          bodyFont: parseFloat(getComputedStyle(document.body).fontSize),
          dpr: devicePixelRatio,
        };
      });
      assert.ok(facts.scrollWidth <= facts.innerWidth, `no sideways scrolling: ${facts.scrollWidth} > ${facts.innerWidth}`);
      assert.ok(facts.table.left >= 0 && facts.table.right <= facts.innerWidth, `the table's region is inside the window: ${JSON.stringify(facts.table)}`);
      if (screen.wholeTable) assert.ok(facts.tableRegion, "the whole table is visible without scrolling its region");
      for (const chart of ["chart", "fitChart"])
        assert.ok(facts[chart].height <= facts.innerHeight && facts[chart].right <= facts.innerWidth,
          `${chart} ${JSON.stringify(facts[chart])} fits ${facts.innerWidth}x${facts.innerHeight}`);
      assert.ok(facts.labels.length > 0 && !facts.labels.some((l) => l === null || String(l).includes("null")),
        `axis labels: ${facts.labels.join(" ")}`);
      assert.deepEqual(facts.drawing.leftDash, [8 * facts.dpr, 5 * facts.dpr], "dashes of the same length on every screen");
      await page.screenshot({ path: path.join(artefacts, `settings-${screen.name}.png`), fullPage: true });
    } finally {
      await context.close();
    }
  });
}

test("chart text follows the browser's font size", async () => {
  const sizes = [];
  for (const minimum of [16, 24]) {
    const context = await newContext({ viewport: { width: 1366, height: 768 } });
    const page = await context.newPage();
    // As a listener's larger default font does: the root size grows, and with it the page's.
    await page.addInitScript((px) => {
      document.addEventListener("DOMContentLoaded", () => { document.documentElement.style.fontSize = px + "px"; });
    }, minimum);
    await page.goto(address);
    await page.waitForSelector("body[data-ready=true]");
    sizes.push(await page.evaluate(() => window.velomarAudiogram.drawing().fonts.map(String)));
    await context.close();
  }
  const px = (fonts) => Number(String(fonts[0]).match(/(\d+(\.\d+)?)px/)[1]);
  assert.ok(px(sizes[1]) >= px(sizes[0]) * 1.4, `axis text ${sizes[0][0]} then ${sizes[1][0]}`);
});

test("the focus ring stands out at 3:1 and Pause does not look pressed", async () => {
  const context = await newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  await page.goto(address);
  await page.waitForSelector("body[data-ready=true]");
  await page.focus("#level-right-250");
  await page.keyboard.press("Tab");
  const ring = await page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return { colour: style.outlineColor, width: parseFloat(style.outlineWidth), background: getComputedStyle(document.body).backgroundColor };
  });
  assert.ok(ring.width >= 2, `outline ${ring.width}px`);
  const ratio = contrast(ring.colour, ring.background);
  assert.ok(ratio >= 3, `focus ring ${ring.colour} on ${ring.background}: ${ratio.toFixed(2)}:1`);
  const looks = await page.evaluate(() => {
    const bg = (id) => getComputedStyle(document.getElementById(id)).backgroundColor;
    document.getElementById("players").hidden = false;
    document.getElementById("play-after").setAttribute("aria-pressed", "true");
    return { pause: bg("pause"), pressed: bg("play-after"), unpressed: bg("play-before") };
  });
  assert.notEqual(looks.pause, looks.pressed, "Pause is not drawn as a pressed toggle");
  assert.equal(looks.pause, looks.unpressed);
  await context.close();
});
