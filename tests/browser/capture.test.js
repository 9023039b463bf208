// The extension's decisions as pure functions: which downloads go to
// Hopvane, the Cookie header, the job message and how answers read.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const capture = require(path.join(__dirname, "../../browser/extension/capture.js"));
const { DEFAULT_SETTINGS } = require(path.join(__dirname, "../../browser/extension/settings.js"));

const MiB = 1024 * 1024;
const on = { ...DEFAULT_SETTINGS, capture: true };

function item(fields) {
    return {
        id: 1,
        url: "https://example.org/big.iso",
        state: "in_progress",
        totalBytes: 5 * MiB,
        ...fields,
    };
}

test("capture decision", async (t) => {
    const cases = [
        {
            name: "off by default, even for a large file",
            item: item({}),
            settings: DEFAULT_SETTINGS,
            handOver: false,
        },
        {
            name: "on: a large http file goes",
            item: item({ url: "http://example.org/a" }),
            settings: on,
            handOver: true,
        },
        { name: "on: a large https file goes", item: item({}), settings: on, handOver: true },
        {
            name: "one byte under the threshold stays",
            item: item({ totalBytes: MiB - 1 }),
            settings: on,
            handOver: false,
        },
        { name: "exactly the threshold goes", item: item({ totalBytes: MiB }), settings: on, handOver: true },
        {
            name: "threshold 0 hands over a small file",
            item: item({ totalBytes: 10 }),
            settings: { ...on, minSizeBytes: 0 },
            handOver: true,
        },
        {
            name: "unknown size (-1) goes",
            item: item({ totalBytes: -1, fileSize: -1 }),
            settings: on,
            handOver: true,
        },
        { name: "unknown size (0) goes", item: item({ totalBytes: 0 }), settings: on, handOver: true },
        {
            name: "no size fields at all goes",
            item: item({ totalBytes: undefined }),
            settings: on,
            handOver: true,
        },
        {
            name: "the size after decoding counts when the total is unknown",
            item: item({ totalBytes: -1, fileSize: 100 }),
            settings: on,
            handOver: false,
        },
        {
            name: "a blob: download stays",
            item: item({ url: "blob:https://example.org/1234" }),
            settings: on,
            handOver: false,
        },
        {
            name: "a data: download stays",
            item: item({ url: "data:text/plain,hello" }),
            settings: on,
            handOver: false,
        },
        {
            name: "an ftp download stays",
            item: item({ url: "ftp://example.org/a.iso" }),
            settings: on,
            handOver: false,
        },
        {
            name: "a file: download stays",
            item: item({ url: "file:///etc/passwd" }),
            settings: on,
            handOver: false,
        },
        {
            name: "a URL that does not parse stays",
            item: item({ url: "not a url" }),
            settings: on,
            handOver: false,
        },
        {
            name: "a finished download stays",
            item: item({ state: "complete" }),
            settings: on,
            handOver: false,
        },
        {
            name: "an interrupted download stays",
            item: item({ state: "interrupted" }),
            settings: on,
            handOver: false,
        },
        {
            name: "a private window's download stays",
            item: item({ incognito: true }),
            settings: on,
            handOver: false,
        },
    ];
    for (const c of cases) {
        await t.test(c.name, () => {
            const decision = capture.captureDecision(c.item, c.settings);
            assert.equal(decision.handOver, c.handOver, decision.reason);
            assert.equal(typeof decision.reason, "string");
        });
    }
});

test("Cookie header joining", async (t) => {
    const cases = [
        { name: "none", cookies: [], header: "" },
        { name: "missing list", cookies: undefined, header: "" },
        { name: "one", cookies: [{ name: "a", value: "1", path: "/" }], header: "a=1" },
        {
            name: "two in the store's order",
            cookies: [
                { name: "a", value: "1", path: "/" },
                { name: "b", value: "2", path: "/" },
            ],
            header: "a=1; b=2",
        },
        {
            name: "the longest path first, ties kept in order",
            cookies: [
                { name: "root", value: "r", path: "/" },
                { name: "deep", value: "d", path: "/files/big" },
                { name: "mid", value: "m", path: "/files" },
                { name: "root2", value: "s", path: "/" },
            ],
            header: "deep=d; mid=m; root=r; root2=s",
        },
        {
            name: "a nameless cookie is its bare value",
            cookies: [{ name: "", value: "token", path: "/" }],
            header: "token",
        },
        { name: "an empty value keeps its =", cookies: [{ name: "e", value: "", path: "/" }], header: "e=" },
        {
            name: "a value with = and spaces is kept whole",
            cookies: [{ name: "q", value: "x=1 y", path: "/" }],
            header: "q=x=1 y",
        },
        {
            name: "cookies holding CR, LF or NUL are left out",
            cookies: [
                { name: "ok", value: "1", path: "/" },
                { name: "bad", value: "1\r\nX-Injected: 1", path: "/" },
                { name: "nul\0", value: "2", path: "/" },
                { name: "lf", value: "a\nb", path: "/" },
            ],
            header: "ok=1",
        },
    ];
    for (const c of cases) {
        await t.test(c.name, () => assert.equal(capture.cookieHeader(c.cookies), c.header));
    }
});

test("job message", async (t) => {
    await t.test("only the url when nothing else is known", () => {
        assert.deepEqual(capture.jobMessage({ url: "https://e.org/a" }), { url: "https://e.org/a" });
    });
    await t.test("every field given is sent under the host's names", () => {
        const m = capture.jobMessage({
            url: "https://e.org/a",
            referrer: "https://e.org/page",
            cookies: "a=1; b=2",
            filename: "a.iso",
            folder: "/home/u/Downloads",
        });
        assert.deepEqual(m, {
            url: "https://e.org/a",
            referrer: "https://e.org/page",
            cookies: "a=1; b=2",
            filename: "a.iso",
            folder: "/home/u/Downloads",
        });
    });
    for (const referrer of ["chrome://newtab/", "about:blank", "https://e.org/\r\nX: 1", ""]) {
        await t.test(`a referrer no browser sends is dropped: ${JSON.stringify(referrer)}`, () => {
            assert.equal("referrer" in capture.jobMessage({ url: "https://e.org/a", referrer }), false);
        });
    }
});

test("context-menu target", async (t) => {
    const page = "https://e.org/page.html";
    const cases = [
        {
            name: "a link",
            info: { linkUrl: "https://e.org/a.zip", pageUrl: page },
            url: "https://e.org/a.zip",
            referrer: page,
        },
        {
            name: "an image inside a link: the link",
            info: { linkUrl: "https://e.org/full.jpg", srcUrl: "https://e.org/thumb.jpg", pageUrl: page },
            url: "https://e.org/full.jpg",
            referrer: page,
        },
        {
            name: "a video",
            info: { srcUrl: "https://cdn.e.org/v.mp4", pageUrl: page },
            url: "https://cdn.e.org/v.mp4",
            referrer: page,
        },
        {
            name: "a link in a frame: the frame is the referrer",
            info: { linkUrl: "https://e.org/a.zip", pageUrl: page, frameUrl: "https://e.org/frame.html" },
            url: "https://e.org/a.zip",
            referrer: "https://e.org/frame.html",
        },
        { name: "the page itself, without referrer", info: { pageUrl: page }, url: page, referrer: "" },
    ];
    for (const c of cases) {
        await t.test(c.name, () =>
            assert.deepEqual(capture.menuTarget(c.info), { url: c.url, referrer: c.referrer }),
        );
    }
});

test("the browser's suggested name is the last path segment", async (t) => {
    const cases = [
        ["/home/u/Downloads/a.iso", "a.iso"],
        ["C:\\Users\\u\\Downloads\\b.zip", "b.zip"],
        ["c.tar.gz", "c.tar.gz"],
        ["", ""],
        [undefined, ""],
    ];
    for (const [input, name] of cases) {
        await t.test(JSON.stringify(input), () => assert.equal(capture.suggestedName(input), name));
    }
});

test("host answers", async (t) => {
    const cases = [
        { name: "taken in", answer: { ok: true }, result: { ok: true, error: "" } },
        {
            name: "refused with a reason",
            answer: { ok: false, error: "URL too long" },
            result: { ok: false, error: "URL too long" },
        },
        {
            name: "ok that is not true",
            answer: { ok: "yes" },
            result: { ok: false, error: "Hopvane gave no usable answer" },
        },
        {
            name: "no answer",
            answer: undefined,
            result: { ok: false, error: "Hopvane gave no usable answer" },
        },
        {
            name: "refused without a reason",
            answer: { ok: false },
            result: { ok: false, error: "Hopvane gave no usable answer" },
        },
    ];
    for (const c of cases) {
        await t.test(c.name, () => assert.deepEqual(capture.readAnswer(c.answer), c.result));
    }
});
