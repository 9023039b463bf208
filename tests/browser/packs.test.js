// The built extension: each family's manifest carries its own identity and
// background and nothing the other family's browsers warn about, every file
// a manifest or page names is there, and each pack holds exactly the
// unpacked folder with manifest.json at its root.
//
// HOPVANE_EXTENSION_DIR: the build's browser/ folder; HOPVANE_BUILD_DIR: the
// build folder (installed into a temporary prefix); HOPVANE_CMAKE: cmake,
// which lists the packs; HOPVANE_VERSION: the project's version.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");

const built = process.env.HOPVANE_EXTENSION_DIR;
const kChromiumId = "apbojmahobgmlojapkmmlmjkgdcdgnbk";
const kFirefoxId = "browser@hopvane";

const manifestOf = (family) => JSON.parse(fs.readFileSync(path.join(built, family, "manifest.json"), "utf8"));

// Chromium's extension ID: the first 128 bits of the SHA-256 of the public
// key (DER), written in the letters a to p.
function chromiumId(keyBase64) {
    const hex = crypto
        .createHash("sha256")
        .update(Buffer.from(keyBase64, "base64"))
        .digest("hex")
        .slice(0, 32);
    return [...hex].map((d) => String.fromCharCode(97 + parseInt(d, 16))).join("");
}

// Every file the extension loads: from the manifest, from the options
// page's script tags and from the service worker's importScripts.
function referencedFiles(family, manifest) {
    const dir = path.join(built, family);
    const files = new Set([manifest.options_ui.page]);
    for (const icons of [manifest.icons, manifest.action.default_icon])
        Object.values(icons).forEach((f) => files.add(f));
    if (manifest.background.service_worker) files.add(manifest.background.service_worker);
    (manifest.background.scripts || []).forEach((f) => files.add(f));
    const html = fs.readFileSync(path.join(dir, manifest.options_ui.page), "utf8");
    for (const m of html.matchAll(/<(?:script|link)[^>]*(?:src|href)="([^"]+)"/g)) files.add(m[1]);
    const background = fs.readFileSync(path.join(dir, "background.js"), "utf8");
    for (const m of background.matchAll(/importScripts\(([^)]*)\)/g)) {
        for (const f of m[1].matchAll(/"([^"]+)"/g)) files.add(f[1]);
    }
    return [...files];
}

function filesUnder(dir, prefix = "") {
    return fs
        .readdirSync(dir, { withFileTypes: true })
        .flatMap((e) =>
            e.isDirectory()
                ? filesUnder(path.join(dir, e.name), `${prefix}${e.name}/`)
                : [`${prefix}${e.name}`],
        );
}

test("the Chromium manifest's key gives the fixed extension ID", () => {
    const m = manifestOf("chromium");
    assert.equal(chromiumId(m.key), kChromiumId);
    assert.equal(m.browser_specific_settings, undefined);
    assert.deepEqual(Object.keys(m.background), ["service_worker"]);
});

test("the Firefox manifest names the fixed add-on ID and background scripts", () => {
    const m = manifestOf("firefox");
    assert.equal(m.browser_specific_settings.gecko.id, kFirefoxId);
    assert.equal(m.key, undefined);
    assert.deepEqual(Object.keys(m.background), ["scripts"]);
    // The helpers come before the script that uses them.
    assert.equal(m.background.scripts.at(-1), "background.js");
});

test("both families share everything else", () => {
    const strip = ({ key, browser_specific_settings, background, ...rest }) => rest;
    assert.deepEqual(strip(manifestOf("chromium")), strip(manifestOf("firefox")));
    const m = manifestOf("chromium");
    assert.equal(m.manifest_version, 3);
    assert.equal(m.version, process.env.HOPVANE_VERSION);
    for (const p of ["nativeMessaging", "downloads", "cookies", "contextMenus", "storage"])
        assert.ok(m.permissions.includes(p), p);
});

for (const family of ["chromium", "firefox"]) {
    test(`${family}: every file the extension loads is in its folder`, () => {
        const m = manifestOf(family);
        for (const f of referencedFiles(family, m)) assert.ok(fs.existsSync(path.join(built, family, f)), f);
    });
}

for (const [family, pack] of [
    ["chromium", "hopvane-chromium.zip"],
    ["firefox", "hopvane-firefox.xpi"],
]) {
    test(`${pack} holds the unpacked ${family} folder, manifest.json at its root`, () => {
        const listing = execFileSync(process.env.HOPVANE_CMAKE, ["-E", "tar", "tf", path.join(built, pack)], {
            encoding: "utf8",
        });
        const entries = listing.split("\n").filter((l) => l && !l.endsWith("/"));
        assert.deepEqual([...entries].sort(), filesUnder(path.join(built, family)).sort());
        assert.ok(entries.includes("manifest.json"));
    });
}

test("cmake --install puts both unpacked folders and both packs under share/hopvane/browser", (t) => {
    const prefix = fs.mkdtempSync(path.join(require("node:os").tmpdir(), "hopvane-ext-install-"));
    t.after(() => fs.rmSync(prefix, { recursive: true, force: true }));
    execFileSync(
        process.env.HOPVANE_CMAKE,
        ["--install", process.env.HOPVANE_BUILD_DIR, "--prefix", prefix],
        { stdio: "pipe" },
    );
    const installed = path.join(prefix, "share/hopvane/browser");
    const want = ["hopvane-chromium.zip", "hopvane-firefox.xpi"];
    for (const family of ["chromium", "firefox"])
        want.push(...filesUnder(path.join(built, family)).map((f) => `${family}/${f}`));
    assert.deepEqual(filesUnder(installed).sort(), want.sort());
    for (const f of want)
        assert.ok(fs.readFileSync(path.join(installed, f)).equals(fs.readFileSync(path.join(built, f))), f);
});
