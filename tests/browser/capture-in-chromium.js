// Drives a headless Chromium with the unpacked extension through a
// capture: turns capture on (and sets Hopvane's folder) on the extension's
// own options page, checks the connection to the host there, then opens a
// page and clicks its links with the mouse, one after another, each with
// the outcome the browser must show: "handed" (Hopvane took it in),
// "kept" (under the size threshold) or "refused" (the host said no); a link
// marked "menu" is not clicked but handed over through the context menu's
// handler. The caller checks what the HTTP server and Hopvane saw.
//
//   node capture-in-chromium.js CONFIG_JSON
//   CONFIG = {browser, extension, profile, folder, page, clicks: [{link, expect}], timeoutMs}
//
// Prints "LINK=PATH" for a kept or refused link (where the browser saved
// it), "LINK=URL" for a handed one and "refusal=TEXT", the badge's title,
// for a refused one. Exit codes: 0 passed, 1 failed (the
// reason on standard error), 77 the browser could not be started at all.
"use strict";

const { Chromium, waitFor } = require("./cdp.js");

const kExtensionId = "apbojmahobgmlojapkmmlmjkgdcdgnbk";
const kSkip = 77;

function browserArgs(config) {
    const args = [
        "--headless=new",
        `--user-data-dir=${config.profile}`,
        `--load-extension=${config.extension}`,
        `--disable-extensions-except=${config.extension}`,
        // Nothing but loopback here, and nothing the test did not ask for.
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-gpu",
        "--password-store=basic",
        "about:blank",
    ];
    // Chromium's sandbox refuses to run as root; as anyone else it stays on.
    if (process.getuid && process.getuid() === 0) args.unshift("--no-sandbox");
    return args;
}

async function start(config) {
    let browser;
    try {
        browser = await Chromium.launch(config.browser, browserArgs(config), process.env);
        await browser.send("Browser.getVersion");
    } catch (e) {
        const log = browser ? browser.stderr : "";
        console.error(`SKIP: Chromium (${config.browser}) cannot start: ${e.message}\n${log}`);
        if (browser) browser.child.kill("SIGKILL");
        process.exit(kSkip);
    }
    return browser;
}

// The extension's service worker target, once the extension has loaded.
function worker(browser, config) {
    return waitFor("the extension's service worker", config.timeoutMs, async () => {
        const { targetInfos } = await browser.send("Target.getTargets");
        return targetInfos.find(
            (t) => t.type === "service_worker" && t.url.startsWith(`chrome-extension://${kExtensionId}/`),
        );
    });
}

// The extension's options page, open and ready, as a session in which the
// extension's chrome.* APIs are at hand.
async function options(browser, config) {
    const url = `chrome-extension://${kExtensionId}/options.html`;
    await worker(browser, config);
    const session = await browser.openTab(url);
    await waitFor("the options page", config.timeoutMs, () =>
        browser.evaluate(session, "document.body && document.body.dataset.ready === '1'"),
    );
    return session;
}

async function turnCaptureOn(browser, session, config) {
    const defaults = await browser.evaluate(session, "chrome.storage.local.get(null)");
    if (defaults.capture === true) throw new Error("capture was on before the test turned it on");
    await browser.evaluate(
        session,
        `(() => {
            const folder = document.getElementById("folder");
            folder.value = ${JSON.stringify(config.folder)};
            folder.dispatchEvent(new Event("change"));
            document.getElementById("capture").click();
        })()`,
    );
    const stored = await waitFor("the settings saved", config.timeoutMs, async () => {
        const s = await browser.evaluate(session, "chrome.storage.local.get(null)");
        return s.capture === true && s.folder === config.folder ? s : undefined;
    });
    if (stored.minSizeBytes !== 1024 * 1024)
        throw new Error(`the threshold is ${stored.minSizeBytes}, not 1 MiB`);
    const status = await browser.evaluate(session, "document.getElementById('status').textContent");
    if (status !== "Saved.") throw new Error(`the options page says "${status}"`);
}

async function checkConnection(browser, session, config) {
    await browser.evaluate(session, "document.getElementById('ping').click()");
    const answer = await waitFor("the host's answer to a ping", config.timeoutMs, async () => {
        const text = await browser.evaluate(session, "document.getElementById('pingResult').textContent");
        return text.startsWith("Hopvane") || text.startsWith("No connection") ? text : undefined;
    });
    if (!answer.startsWith("Hopvane")) throw new Error(`the options page's check: ${answer}`);
}

// A real mouse click in the middle of the element with this id.
async function click(browser, page, id) {
    const box = await browser.evaluate(
        page,
        `(() => { const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
                  return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`,
    );
    for (const type of ["mouseMoved", "mousePressed", "mouseReleased"]) {
        await browser.send(
            "Input.dispatchMouseEvent",
            { type, x: box.x, y: box.y, button: "left", clickCount: 1 },
            page,
        );
    }
}

const linkUrl = (browser, page, id) =>
    browser.evaluate(page, `document.getElementById(${JSON.stringify(id)}).href`);
const search = (browser, session, url) =>
    browser.evaluate(session, `chrome.downloads.search({ url: ${JSON.stringify(url)} })`);

const badge = (browser, ext) => browser.evaluate(ext, "chrome.action.getBadgeText({})");

// What each click must lead to, in the browser's own view.
const kOutcomes = {
    // Under the threshold: saved by the browser, the badge untouched.
    async kept({ browser, ext, url, timeoutMs }) {
        const [item] = await waitFor("the browser to save the file", timeoutMs, async () => {
            const items = await search(browser, ext, url);
            return items.length === 1 && items[0].state === "complete" ? items : undefined;
        });
        const mark = await badge(browser, ext);
        if (mark !== "") throw new Error(`a download the browser keeps set the badge to "${mark}"`);
        return item.filename;
    },
    // Taken in by Hopvane: a check, and the browser's own download cancelled
    // and gone from its list.
    async handed({ browser, ext, url, timeoutMs }) {
        const mark = await waitFor(
            "the badge",
            timeoutMs,
            async () => (await badge(browser, ext)) || undefined,
        );
        if (mark !== "\u2713") {
            throw new Error(
                `the badge shows "${mark}": ${await browser.evaluate(ext, "chrome.action.getTitle({})")}`,
            );
        }
        await waitFor(
            "the browser's download removed",
            timeoutMs,
            async () => (await search(browser, ext, url)).length === 0,
        );
        return url;
    },
    // Refused by the host: a cross with the host's reason as the title, and
    // the browser's download going on to its end, once.
    async refused({ browser, ext, url, timeoutMs }) {
        const mark = await waitFor(
            "the badge",
            timeoutMs,
            async () => (await badge(browser, ext)) || undefined,
        );
        const title = await browser.evaluate(ext, "chrome.action.getTitle({})");
        if (mark !== "\u2717")
            throw new Error(`the badge shows "${mark}" (${title}) for a job the host should refuse`);
        if (!title || title === "Hopvane") throw new Error("the refusal's reason is not the title");
        const [item] = await waitFor("the browser to save the refused file", timeoutMs, async () => {
            const items = await search(browser, ext, url);
            return items.length === 1 && items[0].state === "complete" ? items : undefined;
        });
        console.log(`refusal=${title}`);
        return item.filename;
    },
    // Not clicked but chosen from the menu entry on the link: the menu's
    // handler in the service worker, given what the menu would give it,
    // hands the link over with the page as its referrer; the browser
    // starts no download of its own.
    async menu({ browser, ext, sw, url, pageUrl }) {
        await browser.evaluate(sw, `chrome.contextMenus.update("hopvane-download", {})`).catch((e) => {
            throw new Error(`the menu entry does not exist: ${e.message}`);
        });
        const info = {
            menuItemId: "hopvane-download",
            linkUrl: url,
            pageUrl,
            frameUrl: pageUrl,
            editable: false,
        };
        const result = await browser.evaluate(sw, `downloadFromMenu(${JSON.stringify(info)}, { id: 1 })`);
        if (!result.ok) throw new Error(`the menu's hand-over failed: ${result.error}`);
        const mark = await badge(browser, ext);
        if (mark !== "\u2713") throw new Error(`the badge shows "${mark}" after the menu's hand-over`);
        if ((await search(browser, ext, url)).length !== 0)
            throw new Error("the browser started a download of its own");
        return url;
    },
};

// Fails unless chrome://extensions shows the extension enabled and without
// a warning about its manifest.
async function expectCleanInstall(browser, config) {
    const session = await browser.openTab("chrome://extensions/");
    await waitFor("chrome://extensions", config.timeoutMs, () =>
        browser.evaluate(session, "typeof chrome.developerPrivate === 'object'"),
    );
    const all = await browser.evaluate(
        session,
        "chrome.developerPrivate.getExtensionsInfo({ includeDisabled: true })",
    );
    const ours = all.find((e) => e.id === kExtensionId);
    if (!ours) throw new Error("chrome://extensions does not list the extension");
    const problems = [...ours.installWarnings, ...ours.manifestErrors.map((e) => e.message)];
    if (ours.state !== "ENABLED" || problems.length)
        throw new Error(`the extension is ${ours.state}: ${problems.join("; ")}`);
}

// Collects what the extension throws or logs as an error (an uncaught
// rejection, "Unchecked runtime.lastError") in the given sessions.
async function watchErrors(browser, sessions) {
    const errors = [];
    browser.on("event", ({ method, params, sessionId }) => {
        if (!sessions.includes(sessionId)) return;
        if (method === "Runtime.exceptionThrown") {
            const d = params.exceptionDetails;
            errors.push((d.exception && d.exception.description) || d.text);
        } else if (method === "Runtime.consoleAPICalled" && params.type === "error") {
            errors.push(params.args.map((a) => (a.value !== undefined ? a.value : a.description)).join(" "));
        }
    });
    for (const session of sessions) await browser.send("Runtime.enable", {}, session);
    return errors;
}

async function run(config) {
    const browser = await start(config);
    try {
        await expectCleanInstall(browser, config);
        const sw = await browser.attach((await worker(browser, config)).targetId);
        const ext = await options(browser, config);
        const errors = await watchErrors(browser, [sw, ext]);
        await turnCaptureOn(browser, ext, config);
        await checkConnection(browser, ext, config);

        const page = await browser.openTab(config.page);
        await waitFor("the page", config.timeoutMs, () =>
            browser.evaluate(
                page,
                "document.readyState === 'complete' && !!document.getElementById('ready')",
            ),
        );
        for (const { link, expect } of config.clicks) {
            await browser.evaluate(ext, "chrome.action.setBadgeText({ text: '' })");
            const url = await linkUrl(browser, page, link);
            if (expect !== "menu") await click(browser, page, link);
            const context = { browser, ext, sw, url, pageUrl: config.page, timeoutMs: config.timeoutMs };
            const seen = await kOutcomes[expect](context).catch((e) => {
                throw new Error(`${link} (${expect}): ${e.message}`);
            });
            console.log(`${link}=${seen}`);
        }
        if (errors.length) throw new Error(`the extension reported errors: ${errors.join("; ")}`);
    } catch (e) {
        console.error(`the browser's log:\n${browser.stderr}`);
        throw e;
    } finally {
        await browser.close();
    }
}

const config = { timeoutMs: 60000, ...JSON.parse(process.argv[2]) };
run(config).then(
    () => process.exit(0),
    (e) => {
        console.error(`FAIL: ${e.message}`);
        process.exit(1);
    },
);
