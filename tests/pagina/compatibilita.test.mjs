// The page runs in Qt WebEngine 6.4, that is Chromium 102, while the tests
// drive a newer Chromium: a feature newer than 102 would pass here and fail
// there. This check reads the page's files for the features that came later
// (the Chrome version that brought each one is in the table), and for what the
// page must never do whatever the engine (markup from text, eval, inline code,
// engine number formatting, the browser's own boxes).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { CARTELLA_UI } from './supporto.mjs';

const leggi = (nome) => fs.readFileSync(path.join(CARTELLA_UI, nome), 'utf8');

// Comments out, so that they may name what the code avoids.
function senzaCommentiJs(t) { return t.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"\\])\/\/.*$/gm, '$1'); }
function senzaCommentiCss(t) { return t.replace(/\/\*[\s\S]*?\*\//g, ''); }

const SCRIPT = [
  [/\.(toSorted|toReversed|toSpliced)\(/, 'array copies (Chrome 110)'],
  [/\.with\(/, 'Array.prototype.with (110)'],
  [/\b(Object|Map)\.groupBy\b/, 'groupBy (117)'],
  [/\bPromise\.withResolvers\b/, 'Promise.withResolvers (119)'],
  [/\bArray\.fromAsync\b/, 'Array.fromAsync (121)'],
  [/\.(isWellFormed|toWellFormed)\(/, 'well-formed strings (111)'],
  [/\bAbortSignal\.(timeout|any)\b/, 'AbortSignal.timeout (103) / any (116)'],
  [/\.(union|intersection|difference|symmetricDifference|isSubsetOf|isSupersetOf|isDisjointFrom)\(/, 'set methods (122)'],
  [/\bIterator\.from\b|\.toArray\(\)/, 'iterator helpers (122)'],
  [/\b(showPopover|hidePopover|togglePopover)\b|\bpopover\b/, 'popover (114)'],
  [/\.checkVisibility\(/, 'checkVisibility (105)'],
  [/\bURL\.(canParse|parse)\b/, 'URL.canParse (120) / parse (126)'],
  [/\bnavigator\.userActivation\b/, 'userActivation (72, but not in the embedded engine)'],
  [/^\s*(import|export)\s/m, 'modules: the page loads a classic script'],
  [/\bIntl\.(NumberFormat|DateTimeFormat|RelativeTimeFormat)\b|\.toLocale(String|DateString|TimeString)\(/, 'engine formatting: engines disagree'],
  [/\binnerHTML\b|\bouterHTML\b|\binsertAdjacentHTML\b|\bdocument\.write\b|\bcreateContextualFragment\b/, 'markup from text'],
  [/\beval\(|\bnew Function\(|setTimeout\(\s*['"`]/, 'code from text (the policy forbids it)'],
  [/\b(alert|confirm|prompt)\(/, "the browser's own boxes"],
];

const STILE = [
  [/:has\(/, ':has() (105)'],
  [/@container|container-(type|name)\s*:/, 'container queries (105)'],
  [/\bcolor-mix\(/, 'color-mix() (111)'],
  [/\b(oklch|oklab|lab|lch)\(/, 'new colour spaces (111)'],
  [/\blight-dark\(/, 'light-dark() (123)'],
  [/\btext-wrap\s*:/, 'text-wrap (114)'],
  [/\b\d*\.?\d+(dvh|svh|lvh|dvw|svw|lvw)\b/, 'dynamic viewport units (108)'],
  [/@scope\b|@starting-style\b|@view-transition\b/, 'at-rules after 102'],
  [/\bfield-sizing\s*:|\banimation-timeline\s*:|\binitial-letter\s*:/, 'properties after 102'],
  [/^\s*(translate|rotate|scale)\s*:/m, 'single transform properties (104)'],
  [/\bsubgrid\b/, 'subgrid (117)'],
  [/:(user-invalid|user-valid|popover-open)\b/, 'pseudo-classes after 102'],
  [/:nth-(last-)?child\([^)]*\bof\b/, ':nth-child(… of S) (111)'],
  [/\b(round|mod|rem)\(/, 'stepped value functions (125)'],
  [/&/, 'nesting (112)'],
  [/\blinear\(/, 'linear() easing (113)'],
];

test('the script uses nothing newer than Chromium 102 and nothing the page forbids itself', () => {
  const js = senzaCommentiJs(leggi('app.js'));
  const trovati = SCRIPT.filter(([re]) => re.test(js)).map(([, cosa]) => cosa);
  assert.deepEqual(trovati, []);
});

test('the style uses nothing newer than Chromium 102', () => {
  const css = senzaCommentiCss(leggi('stile.css'));
  const trovati = STILE.filter(([re]) => re.test(css)).map(([, cosa]) => cosa);
  assert.deepEqual(trovati, []);
});

test('the document loads only its own style and script, with no inline code', () => {
  const html = leggi('index.html');
  const script = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.deepEqual(script.map((m) => [m[1].trim(), m[2].trim()]), [['src="app.js" defer', '']]);
  const fogli = [...html.matchAll(/<link\b[^>]*>/g)].map((m) => m[0]);
  assert.deepEqual(fogli, ['<link rel="icon" href="icona.png" type="image/png">', '<link rel="stylesheet" href="stile.css">']);
  assert.equal(/<style\b/.test(html), false, 'no style element');
  assert.deepEqual(html.match(/\son[a-z]+\s*=/g), null, 'no inline handlers');
  assert.deepEqual(html.match(/\b(src|href)="(?!app\.js|stile\.css|icona\.png|https:\/\/)[^"]*"/g), null, 'nothing else is loaded');
  // The checks above would miss a feature they do not list: they are kept
  // beside a run of the whole page in the embedded engine (see the README).
  assert.match(html, /<html lang="it">/);
});
