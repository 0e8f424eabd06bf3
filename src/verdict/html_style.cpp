// The report's style sheet: one page for the screen and for A4 print, with no outside resources.
#include <string>

#include "verdict/html_report.h"

namespace orvo::verdict::detail {

// Returns the sheet as one raw string literal, copied into a new std::string on each call. The
// literal ends at the first )css" sequence, so the CSS itself can't contain it. The CSS comments
// inside are part of the returned text and travel with the sheet. Class names are the link to the
// markup: after renaming .badge-fail here, elements still carrying the old name keep just the
// general styles. The status colours are set once as custom properties in :root, so a change to
// --fail recolours the badge text, error lists, throttle rows and failing findings together.
std::string css() {
  // Order matters, because between rules of equal weight the later one wins. The coloured finding
  // classes follow .finding, so an element with .finding and .finding-warn takes the --aborted
  // colour, not the ink. A media query adds no weight of its own, so the print block has to stay
  // at the end: there .wrap drops its 920px limit and 24px padding, and @page supplies a 12mm
  // margin, leaving 186mm of A4's 210mm width. The exact colour adjustment on body asks the
  // browser to keep backgrounds when printing; without it the cover's white text could land on
  // white paper.
  return R"css(:root {
  --ink: #111827; --muted: #6b7280; --border: #e5e7eb; --page: #f8fafc; --card: #ffffff;
  --pass: #15803d; --fail: #b91c1c; --aborted: #b45309;
}
*, *::before, *::after { box-sizing: border-box; }
body {
  overflow-wrap: anywhere; word-break: break-word;
  margin: 0; font-family: "Segoe UI", Tahoma, sans-serif; font-size: 13px; line-height: 1.45;
  color: var(--ink); background: var(--page);
  -webkit-print-color-adjust: exact; print-color-adjust: exact;
}
.wrap { max-width: 920px; margin: 0 auto; padding: 24px; }
.cover {
  background: linear-gradient(135deg, #0f172a, #1e293b); color: #fff; border-radius: 16px;
  padding: 28px 32px; margin-bottom: 24px;
}
.cover h1 { margin: 0 0 6px; font-size: 28px; letter-spacing: 0.02em; }
.cover .meta { margin: 2px 0; color: #cbd5e1; font-size: 12px; }
.badge {
  display: inline-block; border-radius: 999px; padding: 6px 14px; font-weight: 700;
  letter-spacing: 0.06em; font-size: 12px; margin-top: 14px;
}
.badge-pass { background: #dcfce7; color: var(--pass); }
.badge-fail { background: #fee2e2; color: var(--fail); }
.badge-aborted { background: #ffedd5; color: var(--aborted); }
.badge-neutral { background: #e5e7eb; color: #374151; }
section {
  background: var(--card); border: 1px solid var(--border); border-radius: 12px;
  padding: 18px 20px; margin-bottom: 16px; min-width: 0;
}
h2 { break-after: avoid; page-break-after: avoid; }
h2 { font-size: 16px; margin: 0 0 12px; padding-bottom: 6px; border-bottom: 1px solid var(--border); }
h3 { font-size: 14px; margin: 14px 0 6px; }
h4 { font-size: 13px; margin: 12px 0 6px; }
.muted { color: var(--muted); }
.ok { color: var(--pass); }
ul.errors { color: var(--fail); }
table { width: 100%; border-collapse: collapse; }
table.kv th {
  width: 34%; color: var(--muted); font-weight: 600; vertical-align: top; text-align: left;
}
table.kv th, table.kv td, table.data th, table.data td, table.events td {
  border-bottom: 1px solid var(--border); padding: 6px 8px;
}
table.data th { background: #f9fafb; font-size: 12px; text-align: left; }
/* A heading breaks between its words only: the page's break-anywhere rule would let a narrow
   column print "Ci cl o". */
table th { overflow-wrap: normal; word-break: normal; hyphens: manual; }
/* One column as wide as the table: a fixed layout draws it the same without measuring every line
   of a long log first. */
table.events { table-layout: fixed; }
table.events td { font-family: Consolas, monospace; font-size: 11px; }
tr.event-throttle td { color: var(--fail); font-weight: 600; }
ul.findings { padding-left: 18px; }
h3.find-domain { font-size: 13px; color: #0f172a; }
.finding { color: var(--ink); }
.finding-warn, .finding-warning { color: var(--aborted); }
.finding-error, .finding-critical, .finding-bad { color: var(--fail); }
.finding-good, .finding-ok { color: var(--pass); }
.chart-grid { display: grid; grid-template-columns: 1fr; gap: 12px; }
@media (min-width: 760px) { .chart-grid { grid-template-columns: 1fr 1fr; } }
.chart-card { overflow: hidden; break-inside: avoid; page-break-inside: avoid; }
.chart-card svg { display: block; max-width: 100%; height: auto; }
.chart-note { color: var(--muted); font-size: 11px; }
pre {
  background: #0f172a; color: #e2e8f0; border-radius: 8px; padding: 12px; font-size: 11px;
  line-height: 1.35; white-space: pre-wrap; overflow-wrap: anywhere; word-break: break-word;
}
pre.inline-pre { display: inline-block; max-width: 100%; margin: 0; }
.alert { border-radius: 8px; padding: 10px 12px; margin-top: 10px; }
.alert-warn { background: #fff7ed; border: 1px solid #fdba74; color: #9a3412; }
@page { size: A4 portrait; margin: 12mm; }
@media print {
  body { background: #fff; font-size: 11px; }
  .wrap { max-width: none; padding: 0; }
  .cover { border-radius: 0; }
  /* A long section flows on to the next page rather than leaving this one half empty; small
     blocks stay whole. */
  section { break-inside: auto; page-break-inside: auto; }
  .chart-card, tr, li, .alert, .kpi { break-inside: avoid; page-break-inside: avoid; }
  a { color: inherit; text-decoration: none; }
}
)css";
}

}  // namespace orvo::verdict::detail
