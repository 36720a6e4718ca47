// Shared by the browser tests: the settings page at an address in chromium (CHROMIUM, default
// Debian's /usr/bin/chromium), headless, once the page says it is ready. What the page logs as an
// error, or throws, is kept in page.problems for the tests to check.
import { chromium } from "playwright-core";

export async function openSettingsPage(address, { args = [], readyTimeout = 20000 } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", ...args],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
    page.problems = problems;
    await page.goto(address);
    await page.waitForSelector("body[data-ready=true]", { timeout: readyTimeout });
    return { browser, page };
  } catch (error) {
    await browser.close();
    throw error;
  }
}
