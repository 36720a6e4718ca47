// The page when velomar ui closes under it: the question it keeps open is answered at once, and
// the page says that velomar ui was closed (on Windows, setup closing it says "closed for an
// update"; tests/package/check-settings-close.sh hears that answer), with nothing logged as an
// error.
//   VELOMAR_TOOL       the built velomar program
//   CHROMIUM           the browser (default /usr/bin/chromium)
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { openSettingsPage, startUi, stopUi } from "./settings_browser.mjs";

const tool = process.env.VELOMAR_TOOL;
assert.ok(tool, "VELOMAR_TOOL is set");
const work = mkdtempSync(path.join(tmpdir(), "velomar-closing-test-"));
let browser;

after(async () => {
  if (browser) await browser.close();
  rmSync(work, { recursive: true, force: true });
});

test("the page says velomar ui was closed as soon as it is interrupted", async () => {
  const drive = path.join(work, "drive");
  const temp = path.join(work, "tmp");
  mkdirSync(drive, { recursive: true });
  mkdirSync(temp, { recursive: true });
  const { server, address } = await startUi(tool, { drive, temp });
  let page;
  ({ browser, page } = await openSettingsPage(address));
  assert.equal(await page.getAttribute("body", "data-closed"), null);
  assert.equal(await stopUi(server), 0);
  // Within half the question's own time limit (20 s): answered as the server closed.
  await page.waitForSelector("body[data-closed=stopped]", { timeout: 10000 });
  assert.match(await page.textContent("#alert"), /^velomar ui was closed\. Start it again/);
  assert.deepEqual(page.problems, []);
});
