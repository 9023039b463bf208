// The extension's settings as stored and as typed on its options page.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const settings = require(path.join(__dirname, "../../browser/extension/settings.js"));

const MiB = 1024 * 1024;

test("capture is off and the threshold 1 MiB until the user changes them", () => {
    assert.deepEqual(settings.normalizeSettings({}), { capture: false, minSizeBytes: MiB, folder: "" });
    assert.deepEqual(settings.normalizeSettings(undefined), settings.DEFAULT_SETTINGS);
});

test("stored values", async (t) => {
    const cases = [
        {
            name: "sound values are kept",
            stored: { capture: true, minSizeBytes: 5, folder: "/d" },
            want: { capture: true, minSizeBytes: 5, folder: "/d" },
        },
        {
            name: "capture must be exactly true",
            stored: { capture: "true" },
            want: { capture: false, minSizeBytes: MiB, folder: "" },
        },
        {
            name: "a negative size takes the default",
            stored: { minSizeBytes: -1 },
            want: { capture: false, minSizeBytes: MiB, folder: "" },
        },
        {
            name: "a size that is no number takes the default",
            stored: { minSizeBytes: "lots" },
            want: { capture: false, minSizeBytes: MiB, folder: "" },
        },
        {
            name: "a size of 0 is kept",
            stored: { minSizeBytes: 0 },
            want: { capture: false, minSizeBytes: 0, folder: "" },
        },
        {
            name: "a folder is trimmed",
            stored: { folder: "  /d  " },
            want: { capture: false, minSizeBytes: MiB, folder: "/d" },
        },
        {
            name: "a folder that is no text is empty",
            stored: { folder: 7 },
            want: { capture: false, minSizeBytes: MiB, folder: "" },
        },
    ];
    for (const c of cases) {
        await t.test(c.name, () => assert.deepEqual(settings.normalizeSettings(c.stored), c.want));
    }
});

test("the size typed in MiB", async (t) => {
    const cases = [
        ["1", MiB],
        ["0.5", MiB / 2],
        [" 2 ", 2 * MiB],
        ["0", 0],
        ["", null],
        ["-1", null],
        ["abc", null],
        ["Infinity", null],
    ];
    for (const [text, bytes] of cases) {
        await t.test(JSON.stringify(text), () => assert.equal(settings.mibToBytes(text), bytes));
    }
    await t.test("shown back as typed", () =>
        assert.equal(settings.bytesToMib(settings.mibToBytes("1.5")), 1.5),
    );
});

test("the folder typed", async (t) => {
    const cases = [
        ["", true],
        ["   ", true],
        ["/home/u/Downloads", true],
        ["Downloads", false],
        ["~/Downloads", false],
        ["/home/u/\nx", false],
    ];
    for (const [text, accepted] of cases) {
        await t.test(JSON.stringify(text), () => assert.equal(settings.folderProblem(text) === "", accepted));
    }
});
