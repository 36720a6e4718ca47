// Shared by the browser tests: the settings page at an address in chromium (CHROMIUM, default
// Debian's /usr/bin/chromium), headless, once the page says it is ready. What the page logs as an
// error, or throws, is kept in page.problems for the tests to check.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

// pageOptions are playwright's for the page (its viewport, a touch screen, ...).
export async function openSettingsPage(address, { args = [], readyTimeout = 20000, pageOptions = {} } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", ...args],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, ...pageOptions });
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

// A home, configuration and runtime folder beside the test's own temporary folder, so that a Save
// can never reach the user's own configuration or a PipeWire running for them.
function ownHome(temp) {
  const home = `${temp}-home`;
  const run = `${temp}-run`;
  fs.mkdirSync(path.join(home, ".config"), { recursive: true });
  fs.mkdirSync(run, { recursive: true, mode: 0o700 });
  return { HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_RUNTIME_DIR: run, PIPEWIRE_RUNTIME_DIR: run };
}

// velomar ui --no-browser (VELOMAR_TOOL) with a drive C and a temporary folder of the caller's
// own. Resolves to { server, address } once it prints the address to open.
export function startUi(tool, { drive, temp, env = {} }) {
  return new Promise((resolve, reject) => {
    const server = spawn(tool, ["ui", "--no-browser"], {
      env: { ...process.env, VELOMAR_DRIVE_C: drive, TMPDIR: temp, ...ownHome(temp), ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    server.stdout.on("data", (chunk) => {
      out += chunk;
      const match = out.match(/^Velomar settings at (http:\/\/127\.0\.0\.1:\d+\/\S+)\n/);
      if (match) resolve({ server, address: match[1] });
    });
    server.on("exit", (code) => reject(new Error(`velomar ui ended early (${code}): ${out}`)));
  });
}

// Interrupts velomar ui and resolves to its exit status.
export function stopUi(server) {
  if (!server || server.exitCode !== null) return Promise.resolve(server && server.exitCode);
  const ended = new Promise((resolve) => server.on("exit", resolve));
  server.kill("SIGINT");
  return ended;
}
