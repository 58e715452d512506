// The interactive page of a fit, a sequence or an asymmetry. The data come
// from the JSON element "kelvra-data" written by the program; drawing is
// Flot's (with its error-bar and log-axis parts). Zooming and panning the
// time axis are done here, so the data panel and the residuals below always
// show the same window. Opened with "#selftest" the page also zooms once and
// writes what it drew into the element "kelvra-checks", for the tests.
//
// Everything that comes from a file or a user (labels, titles, parameter
// names, file and folder names, messages) reaches the page as JSON and is
// shown as text: through textContent, or, where the plotting library builds
// markup from it (its legend), through html() below. Links go only to the
// run folders of the set, as relative addresses. The page's
// Content-Security-Policy (set by the program) forbids inline handlers and
// every fetch besides.
(function () {
  "use strict";
  var problems = [];
  window.addEventListener("error", function (e) { problems.push(String(e.message)); });
  var consoleError = console.error;
  console.error = function () {
    problems.push(Array.prototype.join.call(arguments, " "));
    consoleError.apply(console, arguments);
  };

  var D = JSON.parse(document.getElementById("kelvra-data").textContent);
  if (location.hash.indexOf("#selftest") === 0) window.kelvraChecks = function () { return checks; };
  var app = document.getElementById("app");
  var checks = { kind: D.kind };
  var palette = ["#1f5ab4", "#c81e1e", "#148c3c", "#e68200", "#7838a0", "#008c8c", "#8c8c8c"];
  var modelColour = "#c81e1e";

  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    for (var k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function add(parent, tag, attrs, text) { var e = el(tag, attrs, text); parent.appendChild(e); return e; }
  function finite(v) { return typeof v === "number" && isFinite(v); }
  // Text as markup text: for the plotting library's legend, which builds its
  // SVG from the label's string.
  function html(v) {
    return String(v).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
  }

  // The program writes the numbers a page only draws as float32 in base64
  // ({"f32": ...}) and an evenly spaced grid as {start, step, n}.
  function numbers(x) {
    if (!x || Array.isArray(x)) return x;
    if (x.f32 !== undefined) {
      var bin = atob(x.f32), n = bin.length >> 2, view = new DataView(new ArrayBuffer(bin.length)), out = new Array(n);
      for (var i = 0; i < bin.length; ++i) view.setUint8(i, bin.charCodeAt(i));
      for (i = 0; i < n; ++i) { var v = view.getFloat32(4 * i, true); out[i] = isNaN(v) ? null : v; }
      return out;
    }
    if (x.n !== undefined) {
      var g = new Array(x.n);
      for (var k = 0; k < x.n; ++k) g[k] = x.start + k * x.step;
      return g;
    }
    return x;
  }
  (D.blocks || []).forEach(function (b) {
    ["time_us", "data", "error", "model", "fine_time_us", "fine_model"].forEach(function (k) { if (b[k]) b[k] = numbers(b[k]); });
    var sp = b.spectrum;
    if (sp && !sp.unavailable) ["frequency_MHz", "data", "model"].forEach(function (k) { if (sp[k]) sp[k] = numbers(sp[k]); });
  });

  // A tick's label is its value printed with as many decimals as the step
  // needs (2.5 → "7.5", 0.025 → "0.075", never "0.08"); steps below 1e-4 or
  // from 1e6 up in powers of ten with the mantissa's decimals likewise.
  function stepDecimals(step) {
    for (var d = 0; d <= 15; ++d) {
      var s = step * Math.pow(10, d);
      if (Math.abs(s - Math.round(s)) <= 1e-6 * s) return d;
    }
    return 15;
  }
  function tickLabel(v, step) {
    if (!(step > 0) || !isFinite(v)) return String(v);
    if (Math.abs(v) < 1e-9 * step) v = 0;
    if (step >= 1e-4 && step < 1e6) return v.toFixed(stepDecimals(step)).replace(/^-(0\.?0*)$/, "$1");
    var e = Math.floor(Math.log10(step)), md = stepDecimals(step / Math.pow(10, e));
    if (v === 0) return "0";
    var ev = Math.floor(Math.log10(Math.abs(v)) + 1e-12);
    return v.toExponential(Math.max(0, Math.min(20, ev - e + md)));
  }
  // A log axis's ticks (powers of ten and their multiples): the shortest
  // text that reads back as the tick's value.
  function logTickLabel(v) {
    for (var k = 1; k <= 15; ++k) {
      var t = Number(v.toPrecision(k));
      if (Math.abs(t - v) <= 1e-9 * Math.abs(v)) return String(t);
    }
    return String(v);
  }
  function axisOptions(a) {
    a = a || {};
    if (a.mode === "log") a.tickFormatter = function (v) { return logTickLabel(v); };
    else a.tickFormatter = function (v, axis) { return tickLabel(v, axis.tickSize); };
    return a;
  }
  // Every plot of the page: legends escaped, tick labels as above, and (for
  // the tests) what each axis shows.
  function drawPlot(holder, series, options) {
    options = options || {};
    options.xaxis = axisOptions(options.xaxis);
    options.yaxis = axisOptions(options.yaxis);
    options.legend = options.legend || {};
    options.legend.labelFormatter = function (label) { return label === null || label === undefined ? label : html(label); };
    var plot = $.plot(holder, series, options);
    checks.ticks = checks.ticks || {};
    var axes = plot.getAxes();
    checks.ticks[holder.id || "plot"] = {
      x: axes.xaxis.ticks.map(function (t) { return [t.v, t.label]; }),
      y: axes.yaxis.ticks.map(function (t) { return [t.v, t.label]; })
    };
    return plot;
  }
  function fmt(v, digits) {
    if (!finite(v)) return v === 0 ? "0" : "nan";
    var a = Math.abs(v);
    if (a !== 0 && (a < 1e-4 || a >= 1e7)) return v.toExponential((digits || 7) - 1);
    return String(Number(v.toPrecision(digits || 7)));
  }

  // The same packing as the program's figures: runs of n points, the times
  // and values averaged, the errors combined as sqrt(sum sigma^2)/n; a last
  // run shorter than n is left out.
  function pack(t, y, e, n) {
    if (n <= 1) return { t: t.slice(), y: y.slice(), e: e ? e.slice() : null };
    var pt = [], py = [], pe = [];
    for (var i = 0; i + n <= t.length; i += n) {
      var st = 0, sy = 0, se = 0;
      for (var k = 0; k < n; ++k) {
        st += t[i + k]; sy += y[i + k];
        if (e) se += e[i + k] * e[i + k];
      }
      pt.push(st / n); py.push(sy / n);
      if (e) pe.push(Math.sqrt(se) / n);
    }
    return { t: pt, y: py, e: e ? pe : null };
  }
  function autoPack(points, max) { return points <= max ? 1 : Math.ceil(points / max); }

  // Counts to lifetime-corrected asymmetry (N - N_bkg)/N0 e^{t/tau} - 1.
  function asymmetryOf(b, t, v, e) {
    var y = [], s = e ? [] : null;
    for (var i = 0; i < t.length; ++i) {
      var g = Math.exp(t[i] / b.lifetime_us) / b.n0;
      y.push((v[i] - b.nbkg) * g - 1);
      if (e) s.push(e[i] * g);
    }
    return { y: y, e: s };
  }

  // Asymmetry reduced with alpha_d re-formed at the fitted alpha (r = alpha_d/alpha),
  // as the program's figures do.
  function atAlpha(r, v, e) {
    var y = [], s = e ? [] : null;
    for (var i = 0; i < v.length; ++i) {
      var d = (r + 1) + v[i] * (r - 1);
      y.push(((r - 1) + v[i] * (r + 1)) / d);
      if (e) s.push(e[i] * 4 * r / (d * d));
    }
    return { y: y, e: s };
  }

  function cut(t, arrays, lo, hi) {
    var out = arrays.map(function () { return []; }), tt = [];
    for (var i = 0; i < t.length; ++i) {
      if (t[i] < lo || t[i] > hi) continue;
      tt.push(t[i]);
      for (var a = 0; a < arrays.length; ++a) if (arrays[a]) out[a].push(arrays[a][i]);
    }
    return [tt].concat(out);
  }

  function extent(values, lo, hi) {
    lo = lo === undefined ? Infinity : lo; hi = hi === undefined ? -Infinity : hi;
    for (var i = 0; i < values.length; ++i) if (finite(values[i])) { lo = Math.min(lo, values[i]); hi = Math.max(hi, values[i]); }
    return [lo, hi];
  }
  function padded(r, log) {
    if (!(r[0] <= r[1])) return [0, 1];
    if (log) return [r[0] / 1.3, r[1] * 1.3];
    var d = r[1] - r[0];
    if (d <= 0) d = Math.abs(r[0]) * 0.1 || 1;
    return [r[0] - 0.05 * d, r[1] + 0.05 * d];
  }

  // As the program's figures: the extent of the points whose error is at
  // most three times the smallest (its 2% quantile; the early, precise data
  // of a decay), and of the model curve (entered with error 0), so late
  // noise does not set the scale.
  function readable(pairs, fallback) {
    var errs = pairs.map(function (p) { return p[1]; }).filter(function (e) { return e > 0; }).sort(function (a, b) { return a - b; });
    if (!errs.length) return padded(fallback, false);
    var limit = 3 * errs[Math.floor(errs.length / 50)], lo = Infinity, hi = -Infinity;
    pairs.forEach(function (p) {
      if (finite(p[0]) && p[1] <= limit) { lo = Math.min(lo, p[0] - p[1]); hi = Math.max(hi, p[0] + p[1]); }
    });
    if (!(lo < hi)) return padded(fallback, false);
    var d = 0.08 * (hi - lo);
    return [lo - d, hi + d];
  }

  function heading(title, sub) {
    add(app, "h1", {}, title);
    if (sub) add(app, "p", { "class": "sub" }, sub);
  }

  // ---------------------------------------------------------------- time view
  // One time view: data panel above, residual panel below (when there is a
  // model), both drawn with the same time window; the wheel zooms about the
  // pointer, a drag pans, a double click returns to the whole range.
  function TimeView(container, blocks, view, withModel) {
    var self = this;
    var controls = add(container, "div", { "class": "controls" });
    var main = add(container, "div", { "class": "plot main", id: "main-plot" });
    var resid = withModel ? add(container, "div", { "class": "plot resid", id: "resid-plot" }) : null;
    var full = [Infinity, -Infinity];
    blocks.forEach(function (b) { full = extent(b.time_us, full[0], full[1]); });
    if (view.x_range) full = [view.x_range[0], view.x_range[1]];
    var win = full.slice();
    var shown = blocks.map(function () { return true; });
    var anyHistogram = blocks.some(function (b) { return b.histogram; });
    var state = { pack: view.view_pack > 0 ? String(view.view_pack) : "auto", residuals: view.residuals || "plain",
                  counts: view.histogram_view === "counts", log: false };

    if (blocks.length > 1) {
      var box = add(controls, "span", { "class": "group" });
      blocks.forEach(function (b, k) {
        var lab = add(box, "label", { style: "color:" + palette[k % palette.length] });
        var c = add(lab, "input", { type: "checkbox", id: "block-" + k });
        c.checked = true;
        c.addEventListener("change", function () { shown[k] = c.checked; self.draw(); });
        lab.appendChild(document.createTextNode(" " + b.label + (withModel ? " (" + chi2Text(b) + ")" : "")));
      });
    }
    var packBox = add(controls, "label", {}, "view pack ");
    var packSel = add(packBox, "select", { id: "view-pack" });
    ["auto", "1", "2", "4", "8", "16", "32", "64", "128"].forEach(function (v) {
      add(packSel, "option", { value: v }, v === "auto" ? "auto (≤ " + view.max_points + " points)" : v);
    });
    if (state.pack !== "auto" && !Array.prototype.some.call(packSel.options, function (o) { return o.value === state.pack; }))
      add(packSel, "option", { value: state.pack }, state.pack);
    packSel.value = state.pack;
    packSel.addEventListener("change", function () { state.pack = packSel.value; self.draw(); });
    if (withModel) {
      var rl = add(controls, "label", {}, "residuals ");
      var rs = add(rl, "select", { id: "residuals" });
      add(rs, "option", { value: "plain" }, "data − fit");
      add(rs, "option", { value: "normalised" }, "(data − fit)/σ");
      rs.value = state.residuals;
      rs.addEventListener("change", function () { state.residuals = rs.value; self.draw(); });
    }
    if (anyHistogram) {
      var hl = add(controls, "label", {}, "histograms as ");
      var hs = add(hl, "select", { id: "histogram-view" });
      add(hs, "option", { value: "asymmetry" }, "lifetime-corrected asymmetry");
      add(hs, "option", { value: "counts" }, "counts");
      hs.value = state.counts ? "counts" : "asymmetry";
      var ll = add(controls, "label", {});
      var lc = add(ll, "input", { type: "checkbox", id: "log-counts" });
      ll.appendChild(document.createTextNode(" log count axis"));
      lc.disabled = !state.counts;
      hs.addEventListener("change", function () { state.counts = hs.value === "counts"; lc.disabled = !state.counts; self.draw(); });
      lc.addEventListener("change", function () { state.log = lc.checked; self.draw(); });
    }
    var reset = add(controls, "button", { type: "button", id: "reset-zoom" }, "whole range");
    reset.addEventListener("click", function () { self.zoom(full[0], full[1]); });
    var readout = add(controls, "span", { "class": "readout", id: "window" });

    function displayed(b) {
      var v = { y: b.data, e: b.error, m: b.model, fm: b.fine_model, label: b.histogram && state.counts ? "counts per bin" : "asymmetry" };
      if (!b.histogram && b.alpha_ratio && b.alpha_ratio !== 1) {
        var q = atAlpha(b.alpha_ratio, b.data, b.error);
        v.y = q.y; v.e = q.e; v.label = "asymmetry at the fitted α";
        if (b.model) v.m = atAlpha(b.alpha_ratio, b.model).y;
        if (b.fine_model) v.fm = atAlpha(b.alpha_ratio, b.fine_model).y;
      }
      if (b.histogram && !state.counts && b.n0 > 0) {
        var a = asymmetryOf(b, b.time_us, b.data, b.error);
        v.y = a.y; v.e = a.e;
        if (b.model) v.m = asymmetryOf(b, b.time_us, b.model).y;
        if (b.fine_model) v.fm = asymmetryOf(b, b.fine_time_us, b.fine_model).y;
      }
      return v;
    }

    this.draw = function () {
      var series = [], rseries = [], yr = [Infinity, -Infinity], rr = [0, 0], ylabel = "asymmetry", kept = [];
      var log = state.log && state.counts;
      checks.points = []; checks.pack = [];
      blocks.forEach(function (b, k) {
        if (!shown[k]) { checks.points.push(0); checks.pack.push(0); return; }
        var colour = palette[k % palette.length];
        var v = displayed(b);
        ylabel = v.label;
        var c = cut(b.time_us, [v.y, v.e, v.m], win[0], win[1]);
        var n = state.pack === "auto" ? autoPack(c[0].length, view.max_points) : Number(state.pack);
        var p = pack(c[0], c[1], c[2], n);
        var pm = v.m ? pack(c[0], c[3], null, n) : null;
        var pts = [], res = [];
        for (var i = 0; i < p.t.length; ++i) {
          if (log && !(p.y[i] > 0)) continue;
          pts.push([p.t[i], p.y[i], p.e[i]]);
          kept.push([p.y[i], p.e[i]]);
          if (log) yr = extent([p.y[i]], yr[0], yr[1]);
          else yr = extent([p.y[i] - p.e[i], p.y[i] + p.e[i]], yr[0], yr[1]);
          if (pm) {
            var r = p.y[i] - pm.y[i], s = p.e[i];
            if (state.residuals === "normalised") { r = s > 0 ? r / s : NaN; s = 1; }
            res.push([p.t[i], r, state.residuals === "normalised" ? 0 : s]);
            rr = extent([r - (state.residuals === "normalised" ? 0 : s), r + (state.residuals === "normalised" ? 0 : s)], rr[0], rr[1]);
          }
        }
        checks.points.push(pts.length); checks.pack.push(n);
        var label = (blocks.length > 1 || withModel ? b.label : "data") + (n > 1 ? " (" + n + " per point)" : "");
        series.push({ data: pts, color: colour, label: label,
                      points: { show: true, radius: pts.length > 200 ? 1 : 2, fill: true, fillColor: colour,
                                errorbars: "y", yerr: { show: true, color: colour, upperCap: pts.length > 150 ? null : "-",
                                                        lowerCap: pts.length > 150 ? null : "-", radius: 3 } } });
        if (v.fm) {
          var fc = cut(b.fine_time_us, [v.fm], win[0], win[1]), curve = [];
          for (var j = 0; j < fc[0].length; ++j) if (!log || fc[1][j] > 0) curve.push([fc[0][j], fc[1][j]]);
          for (j = 0; j < curve.length; ++j) kept.push([curve[j][1], 0]);
          series.push({ data: curve, color: blocks.length > 1 ? colour : modelColour, lines: { show: true, lineWidth: 1.6 },
                        label: blocks.length > 1 ? null : "fit", shadowSize: 0 });
        }
        if (pm) rseries.push({ data: res, color: colour, points: { show: true, radius: 1.5, fill: true, fillColor: colour,
                               errorbars: "y", yerr: { show: state.residuals !== "normalised", color: colour } } });
      });
      var y = view.y_range && !state.counts ? view.y_range : log ? padded(yr, true) : readable(kept, yr);
      // As the figures: an asymmetry's panel shows 0, what it relaxes towards.
      if (!(view.y_range && !state.counts) && !state.counts) {
        var zpad = 0.04 * (Math.max(y[1], 0) - Math.min(y[0], 0));
        if (y[0] > 0) y = [-zpad, y[1]];
        if (y[1] < 0) y = [y[0], zpad];
      }
      // Bars longer than a quarter of the panel's height in light grey behind the rest, as in the figures.
      if (!log) {
        var limit = 0.25 * (y[1] - y[0]), split = [];
        series.forEach(function (sr) {
          if (!sr.points || !sr.points.errorbars) { split.push(sr); return; }
          var quiet = [], loud = [];
          sr.data.forEach(function (p) { (p[2] > limit ? quiet : loud).push(p); });
          // (a deep copy merges arrays element by element: the points are set after it)
          var base = $.extend(true, {}, sr, { data: [] });
          if (quiet.length) {
            var grey = $.extend(true, {}, base, { label: null, color: "#bec8d7",
                                                  points: { fillColor: "#bec8d7", yerr: { color: "#bec8d7" } } });
            grey.data = quiet;
            split.push(grey);
          }
          base.data = loud;
          split.push(base);
        });
        series = split;
      }
      var yaxis = { min: y[0], max: y[1], autoScale: "none", labelWidth: 64 };
      if (log) yaxis.mode = "log";
      var common = { xaxis: { min: win[0], max: win[1], autoScale: "none" }, grid: { borderWidth: 1, borderColor: "#444" } };
      self.mainPlot = drawPlot(main, series, $.extend(true, {}, common, { yaxis: yaxis, legend: { show: true, position: "ne" },
                                                                      xaxis: { showTickLabels: withModel ? "none" : "major" } }));
      if (resid) {
        var rp = padded(rr, false);
        self.residPlot = drawPlot(resid, [{ data: [[win[0], 0], [win[1], 0]], color: "#888", lines: { show: true, lineWidth: 1 }, shadowSize: 0 }]
          .concat(rseries), $.extend(true, {}, common, { yaxis: { min: rp[0], max: rp[1], autoScale: "none", labelWidth: 64 },
                                                          legend: { show: false } }));
        add(resid, "div", { "class": "axis-note" }, state.residuals === "normalised" ? "(data − fit)/σ" : "data − fit");
      }
      add(main, "div", { "class": "axis-note" }, ylabel);
      add(resid || main, "div", { "class": "axis-note bottom" }, "time (µs)");
      readout.textContent = "time " + fmt(win[0], 4) + " to " + fmt(win[1], 4) + " µs";
      if (self.onDraw) self.onDraw();
    };

    this.range = function () {
      var a = self.mainPlot.getAxes().xaxis, r = self.residPlot ? self.residPlot.getAxes().xaxis : a;
      return { main: [a.min, a.max], resid: [r.min, r.max] };
    };
    // The window stays inside the data's range and at least a few bins
    // wide (or 1/10000 of the whole), however far the wheel turns.
    var narrowest = (full[1] - full[0]) / 1e4;
    blocks.forEach(function (b) {
      var t = b.time_us;
      if (t && t.length > 1) narrowest = Math.max(narrowest, 4 * Math.abs(t[t.length - 1] - t[0]) / (t.length - 1));
    });
    narrowest = Math.min(narrowest, full[1] - full[0]);
    function bounded(lo, hi) {
      var span = full[1] - full[0], w = hi - lo;
      if (w >= span) return full.slice();
      if (w < narrowest) { var c = 0.5 * (lo + hi); lo = c - 0.5 * narrowest; hi = c + 0.5 * narrowest; w = narrowest; }
      if (lo < full[0]) { lo = full[0]; hi = full[0] + w; }
      if (hi > full[1]) { hi = full[1]; lo = full[1] - w; }
      return [Math.max(lo, full[0]), Math.min(hi, full[1])];
    }
    this.zoom = function (lo, hi) {
      if (!(hi > lo)) return;
      win = bounded(lo, hi);
      self.draw();
    };
    this.window = function () { return win.slice(); };
    // The wheel and the drag, on either panel.
    function pointerTime(plot, ev) {
      var off = plot.offset(), ax = plot.getAxes().xaxis;
      return ax.c2p(ev.pageX - off.left);
    }
    [main, resid].forEach(function (holder) {
      if (!holder) return;
      holder.addEventListener("wheel", function (ev) {
        ev.preventDefault();
        var plot = holder === main ? self.mainPlot : self.residPlot;
        var t = pointerTime(plot, ev), f = ev.deltaY < 0 ? 1 / 1.25 : 1.25;
        self.zoom(t - (t - win[0]) * f, t + (win[1] - t) * f);
      }, { passive: false });
      var drag = null;
      holder.addEventListener("mousedown", function (ev) { drag = { x: ev.pageX, win: win.slice() }; ev.preventDefault(); });
      window.addEventListener("mouseup", function () { drag = null; });
      holder.addEventListener("mousemove", function (ev) {
        if (!drag) return;
        var plot = holder === main ? self.mainPlot : self.residPlot;
        var dt = (ev.pageX - drag.x) * (drag.win[1] - drag.win[0]) / plot.width();
        win = bounded(drag.win[0] - dt, drag.win[1] - dt);
        self.draw();
      });
      holder.addEventListener("dblclick", function () { self.zoom(full[0], full[1]); });
    });
    // Histogram blocks as counts on a log axis, or back (what the two controls do).
    this.countsView = function (counts, log) {
      state.counts = counts; state.log = log;
      var hs = document.getElementById("histogram-view"), lc = document.getElementById("log-counts");
      if (hs) hs.value = counts ? "counts" : "asymmetry";
      if (lc) { lc.checked = log; lc.disabled = !counts; }
      self.draw();
    };
    this.anyHistogram = anyHistogram;
    this.full = full;
    this.shown = shown;
    this.draw();
  }

  function chi2Text(b) {
    if (!(b.ndf > 0)) return "χ² = " + fmt(b.chi2, 4);
    return "χ²/ndf = " + fmt(b.chi2, 5) + "/" + b.ndf + " = " + (b.chi2 / b.ndf).toFixed(3);
  }

  // ---------------------------------------------------------------- spectrum
  function SpectrumView(container, blocks, withModel) {
    var holder = add(container, "div", { "class": "plot spectrum", id: "spectrum-plot" });
    var note = add(container, "p", { "class": "sub" });
    this.draw = function (k) {
      var b = blocks[k], s = b.spectrum;
      if (!s || s.unavailable) { note.textContent = "no spectrum: " + (s ? s.unavailable : "no data"); return; }
      // Up to 1.5 times the last frequency where the model (or, without one,
      // the data) still reaches 5% of its peak, and at least twice the peak's
      // frequency, so a line and its surroundings fill the panel.
      // How far up the panel reaches is the program's choice (top_MHz: past
      // the last frequency standing out of the noise floor).
      var f = s.frequency_MHz, top = Math.min(s.top_MHz, f[f.length - 1]), i;
      var d = [], m = [];
      for (i = 0; i < f.length && f[i] <= top; ++i) { d.push([f[i], s.data[i]]); if (s.model) m.push([f[i], s.model[i]]); }
      var series = [{ data: d, color: palette[k % palette.length], lines: { show: true, lineWidth: 1.2 }, label: "data", shadowSize: 0 }];
      if (withModel && s.model) series.push({ data: m, color: modelColour, lines: { show: true, lineWidth: 1.6 }, label: "fit", shadowSize: 0 });
      drawPlot(holder, series, { xaxis: { min: 0, max: top, autoScale: "none" }, legend: { show: true, position: "ne" }, grid: { borderWidth: 1 } });
      note.textContent = "Fourier amplitude of " + b.label + " against frequency (MHz; 1 MHz = 73.78 G), " +
        "medium apodisation, mean subtracted" + (s.up_to_us ? ", up to t = " + fmt(s.up_to_us, 5) + " µs (a later step is uneven)" : "");
      checks.spectrum_points = d.length;
    };
  }

  // ---------------------------------------------------------------- fit
  function parameterTable(container, fit) {
    var t = add(container, "table", { "class": "params", id: "parameters" });
    var profile = Object.keys(fit.parameters).some(function (n) { return "upper_error" in fit.parameters[n]; });
    var hr = add(t, "tr");
    ["parameter", "value", "error"].concat(profile ? ["profile −", "profile +"] : []).concat(["unit", ""]).forEach(function (h) { add(hr, "th", {}, h); });
    Object.keys(fit.parameters).forEach(function (name) {
      var p = fit.parameters[name], tr = add(t, "tr", { "data-name": name });
      add(tr, "td", {}, name);
      add(tr, "td", { "class": "num", "data-key": "value", "data-value": String(p.value) }, fmt(p.value));
      add(tr, "td", { "class": "num", "data-key": "error", "data-value": String(p.error) }, p.fixed ? "–" : fmt(p.error, 4));
      if (profile) {
        add(tr, "td", { "class": "num", "data-key": "lower_error", "data-value": String(p.lower_error) }, "lower_error" in p ? fmt(p.lower_error, 4) : "");
        add(tr, "td", { "class": "num", "data-key": "upper_error", "data-value": String(p.upper_error) }, "upper_error" in p ? fmt(p.upper_error, 4) : "");
      }
      add(tr, "td", {}, p.unit || "");
      add(tr, "td", { "class": p.at_bound ? "warn" : "" }, p.fixed ? "fixed" : p.at_bound ? "at bound" : "");
    });
    return t;
  }

  function correlationTable(container, fit) {
    var names = fit.correlation_order || fit.covariance_order || [];
    var m = fit.correlation;
    if (!m && fit.covariance && fit.covariance.length) {
      var c = fit.covariance;
      m = c.map(function (row, i) { return row.map(function (v, j) { return v / Math.sqrt(c[i][i] * c[j][j]); }); });
    }
    if (!m || !m.length) return;
    var keep = [];
    for (var i = 0; i < names.length && i < m.length; ++i) if (finite(m[i][i]) && !(fit.parameters[names[i]] || {}).fixed) keep.push(i);
    if (!keep.length) return;
    add(container, "h3", {}, "correlation");
    var t = add(container, "table", { "class": "corr", id: "correlation" });
    var hr = add(t, "tr");
    add(hr, "th");
    keep.forEach(function (j) { add(hr, "th", {}, names[j]); });
    keep.forEach(function (i) {
      var tr = add(t, "tr");
      add(tr, "th", {}, names[i]);
      keep.forEach(function (j) {
        var v = m[i][j], a = finite(v) ? Math.min(1, Math.abs(v)) : 0;
        var bg = v >= 0 ? "rgba(200,30,30," + a.toFixed(3) + ")" : "rgba(31,90,180," + a.toFixed(3) + ")";
        add(tr, "td", { "class": "num", style: "background:" + bg + (a > 0.6 ? ";color:white" : "") }, finite(v) ? v.toFixed(2) : "nan");
      });
    });
  }

  function fitPage() {
    var fit = D.fit;
    heading(D.heading || fit.fit_file, fit.fit_file + " — model " + fit.model);
    // The heading cuts a long file title: here it is whole.
    if (D.title && (D.heading || "").indexOf(D.title) < 0) add(app, "p", { "class": "sub", id: "file-title" }, "title: " + D.title);
    var stat = fit.statistic === "likelihood" ? "likelihood-ratio χ²" : "χ²";
    var summary = add(app, "p", { "class": fit.converged ? "summary" : "summary warn", id: "summary" });
    summary.textContent = (fit.converged ? "converged" : "NOT CONVERGED: " + fit.message) + "; " + stat + " = " + fmt(fit.chi2, 7) +
      ", ndf = " + fit.ndf + ", χ²/ndf = " + fmt(fit.chi2_per_ndf, 5) + ", p-value = " + fmt(fit.p_value, 4);
    var row = add(app, "div", { "class": "row" });
    var left = add(row, "div", { "class": "time" }), right = add(row, "div", { "class": "freq" });
    var tv = new TimeView(left, D.blocks, D.view, true);
    var sv = new SpectrumView(right, D.blocks, true);
    tv.onDraw = function () { var k = tv.shown.indexOf(true); if (k >= 0) sv.draw(k); };
    tv.onDraw();
    var below = add(app, "div", { "class": "tables" });
    add(below, "h3", {}, "parameters");
    parameterTable(below, fit);
    var warnings = fit.warnings || [];
    if (warnings.length) {
      var ul = add(below, "ul", { "class": "warn", id: "warnings" });
      warnings.forEach(function (w) { add(ul, "li", {}, typeof w === "string" ? w : JSON.stringify(w)); });
    }
    if (D.blocks.length > 1) {
      add(below, "h3", {}, "blocks");
      var bt = add(below, "table", { "class": "params", id: "blocks" });
      var h = add(bt, "tr");
      ["block", "points", "χ²", "ndf", "χ²/ndf"].forEach(function (x) { add(h, "th", {}, x); });
      D.blocks.forEach(function (b) {
        var tr = add(bt, "tr");
        add(tr, "td", {}, b.label); add(tr, "td", { "class": "num" }, String(b.time_us.length));
        add(tr, "td", { "class": "num" }, fmt(b.chi2, 6)); add(tr, "td", { "class": "num" }, String(b.ndf));
        add(tr, "td", { "class": "num" }, b.ndf > 0 ? (b.chi2 / b.ndf).toFixed(3) : "");
      });
    }
    correlationTable(below, fit);
    return tv;
  }

  function asymmetryPage() {
    heading(D.heading || "asymmetry");
    var row = add(app, "div", { "class": "row" });
    var left = add(row, "div", { "class": "time" }), right = add(row, "div", { "class": "freq" });
    var tv = new TimeView(left, D.blocks, D.view, false);
    var sv = new SpectrumView(right, D.blocks, false);
    tv.onDraw = function () { sv.draw(0); };
    tv.onDraw();
    return tv;
  }

  // ---------------------------------------------------------------- sequence
  // A run's page, relative to this one: "./FOLDER/fit.html", the folder's
  // name percent-encoded (so "javascript:..." stays a file name); a folder the
  // program did not pass as one plain name (null) has no link.
  function runLink(folder) {
    return typeof folder === "string" && folder ? "./" + encodeURIComponent(folder) + "/fit.html" : null;
  }

  function sequencePage() {
    var runs = D.sequence.runs, folders = D.folders || [];
    heading("sequence of " + runs.length + " runs", D.sequence.fit_file);
    var controls = add(app, "div", { "class": "controls" });
    var al = add(controls, "label", {}, "against ");
    var as = add(al, "select", { id: "against" });
    var axes = [["temperature", "temperature (K)"], ["field", "field (G)"], ["run", "run"]];
    if (D.against.indexOf("log:") === 0) axes.push([D.against, D.against.slice(4)]);
    axes.forEach(function (o) { add(as, "option", { value: o[0] }, o[1]); });
    as.value = D.against;
    var all = [];
    runs.forEach(function (r) {
      Object.keys(r.parameters || {}).forEach(function (n) { if (all.indexOf(n) < 0) all.push(n); });
    });
    var free = all.filter(function (n) { return runs.some(function (r) { return r.parameters[n] && !r.parameters[n].fixed; }); });
    var listed = D.plot && D.plot.length ? D.plot : free;
    var pl = add(controls, "label", {}, "parameters ");
    var ps = add(pl, "select", { id: "parameter" });
    add(ps, "option", { value: "\u0000listed" }, "those of the fit file (" + listed.length + ")");
    if (free.length !== listed.length) add(ps, "option", { value: "\u0000free" }, "every free parameter (" + free.length + ")");
    all.forEach(function (n) { add(ps, "option", { value: n }, n); });
    var readout = add(controls, "span", { "class": "readout", id: "hovered" }, "a click on a point opens that run's fit");
    var grid = add(app, "div", { "class": "grid" });
    // The set-up's own axis is each run's x (the measured mean where logged).
    function xOf(r, a) { return a === D.against && r.x != null ? r.x : a === "run" ? r.run : a === "temperature" ? r.temperature_K : r.field_G; }
    function shownNames() {
      return ps.value === "\u0000listed" ? listed : ps.value === "\u0000free" ? free : [ps.value];
    }
    var xNames = { temperature: "temperature (K)", field: "field (G)", run: "run" };
    function draw() {
      grid.innerHTML = "";
      checks.sequence_points = {};
      checks.sequence_order = {};
      checks.point_labels = {};
      shownNames().forEach(function (name, cellIndex) {
        var cell = add(grid, "div", { "class": shownNames().length === 1 ? "cell wide" : "cell" });
        var unit = (D.units || {})[name];
        add(cell, "h3", {}, (unit ? name + " (" + unit + ")" : name) + " against " + xNames[as.value]);
        var holder = add(cell, "div", { "class": "plot small", id: "seq-" + cellIndex });
        var pts = [];
        runs.forEach(function (r, k) {
          var p = r.parameters[name], x = xOf(r, as.value);
          if (!p || !finite(x) || !finite(p.value)) return;
          pts.push({ x: x, y: p.value, e: finite(p.error) ? p.error : 0, k: k });
        });
        // Joined in the order of x, whatever the order of the runs in the file.
        pts.sort(function (a, b) { return a.x - b.x || a.k - b.k; });
        checks.sequence_points[name] = pts.length;
        checks.sequence_order[name] = pts.map(function (p) { return p.k; });
        var xr = padded(extent(pts.map(function (p) { return p.x; })), false);
        var yr = padded(extent(pts.map(function (p) { return p.y - p.e; }).concat(pts.map(function (p) { return p.y + p.e; }))), false);
        var good = [], bad = [];
        pts.forEach(function (p) { (runs[p.k].converged ? good : bad).push([p.x, p.y, p.e]); });
        var bars = { show: true, radius: 3, errorbars: "y", yerr: { show: true, upperCap: "-", lowerCap: "-" } };
        var series = [{ data: pts.map(function (p) { return [p.x, p.y]; }), color: palette[0], lines: { show: true, lineWidth: 1 },
                        shadowSize: 0, label: null },
                      { data: good, color: palette[0], points: bars, label: null }];
        if (bad.length) series.push({ data: bad, color: palette[1], points: $.extend(true, {}, bars, { symbol: "cross" }), label: "not converged" });
        var plot = drawPlot(holder, series,
                          { xaxis: { min: xr[0], max: xr[1], autoScale: "none" }, yaxis: { min: yr[0], max: yr[1], autoScale: "none" },
                            grid: { clickable: true, hoverable: true, borderWidth: 1 }, legend: { show: bad.length > 0, position: "ne" } });
        // Run numbers beside the points: every one up to 15 runs, beyond that
        // every n-th of the x order (at most 15), and none where it would
        // overlap one already placed; the rest on hover.
        var every = Math.max(1, Math.ceil(pts.length / 15)), labelled = 0, placed = [];
        pts.forEach(function (p, i) {
          if (i % every !== 0) return;
          var o = plot.pointOffset({ x: p.x, y: p.y }), text = String(runs[p.k].run), w = 7 * text.length + 4;
          var box = [o.left + 6, o.top - 16, o.left + 6 + w, o.top - 2];
          if (placed.some(function (q) { return box[0] < q[2] && q[0] < box[2] && box[1] < q[3] && q[1] < box[3]; })) return;
          placed.push(box);
          add(holder, "div", { "class": "point-label", style: "left:" + box[0] + "px;top:" + box[1] + "px" }, text);
          ++labelled;
        });
        checks.point_labels[name] = labelled;
        function runAt(item) {
          if (!item || item.seriesIndex === 0) return null;
          var d = item.series.data[item.dataIndex];
          for (var i = 0; i < pts.length; ++i) if (pts[i].x === d[0] && pts[i].y === d[1]) return pts[i];
          return null;
        }
        $(holder).bind("plothover", function (ev, pos, item) {
          var p = runAt(item);
          if (p) readout.textContent = "run " + runs[p.k].run + ": " + name + " = " + fmt(p.y) + " ± " + fmt(p.e, 4) +
            " at " + xNames[as.value] + " " + fmt(p.x, 6) + (runs[p.k].converged ? "" : " (not converged)");
        });
        $(holder).bind("plotclick", function (ev, pos, item) {
          var p = runAt(item), href = p ? runLink(folders[p.k]) : null;
          if (href) window.location.href = href;
        });
      });
    }
    as.addEventListener("change", draw);
    ps.addEventListener("change", draw);
    draw();
    // Every run's parameters with their errors, its statistic and whether it converged.
    add(app, "h3", {}, "runs");
    var wrap = add(app, "div", { "class": "scroll" });
    var t = add(wrap, "table", { "class": "params", id: "runs" });
    var hr = add(t, "tr");
    ["run", "temperature (K)", "field (G)"].concat(all.map(function (n) {
      var u = (D.units || {})[n];
      return u ? n + " (" + u + ")" : n;
    })).concat(["χ²/ndf", ""]).forEach(function (h) { add(hr, "th", {}, h); });
    var links = 0;
    runs.forEach(function (r, k) {
      var tr = add(t, "tr", { "class": r.converged ? "" : "warn", "data-run": String(k) });
      var cell = add(tr, "td"), href = runLink(folders[k]);
      var a = href ? add(cell, "a", { href: href }, String(r.run)) : add(cell, "span", {}, String(r.run));
      a.title = r.file || "";
      if (href) ++links;
      add(tr, "td", { "class": "num" }, fmt(r.temperature_K, 5));
      add(tr, "td", { "class": "num" }, fmt(r.field_G, 5));
      all.forEach(function (n) {
        var p = r.parameters[n];
        var td = add(tr, "td", { "class": "num", "data-name": n, "data-value": p ? String(p.value) : "", "data-error": p ? String(p.error) : "" });
        td.textContent = !p ? "" : p.fixed ? fmt(p.value) + " (fixed)" : fmt(p.value) + " ± " + fmt(p.error, 4);
      });
      add(tr, "td", { "class": "num" }, fmt(r.chi2_per_ndf, 4));
      add(tr, "td", { "class": r.converged ? "" : "warn" }, r.converged ? "" : "not converged");
    });
    checks.links = links;
    return { draw: draw };
  }

  var tv = null, redraw = null;
  try {
    if (D.kind === "sequence") redraw = sequencePage().draw;
    else {
      tv = D.kind === "fit" ? fitPage() : asymmetryPage();
      redraw = tv.draw;
    }
    // Drawn again at the new size when the window changes (once it settles).
    var pending = null;
    checks.redraws = 0;
    window.addEventListener("resize", function () {
      clearTimeout(pending);
      pending = setTimeout(function () { redraw(); ++checks.redraws; }, 60);
    });
    if (tv && location.hash === "#selftest") {
      checks.before = tv.range();
      var a = tv.full[0], b = tv.full[1];
      tv.zoom(a + 0.25 * (b - a), a + 0.5 * (b - a));
      checks.after = tv.range();
      checks.points_zoomed = checks.points.slice();
      tv.zoom(a, b);
      if (tv.anyHistogram) {
        tv.countsView(true, true);
        var y = tv.mainPlot.getAxes().yaxis;
        checks.log_axis = { points: checks.points.slice(), min: y.min, max: y.max,
                            ticks: y.ticks.map(function (t) { return [t.v, t.label]; }) };
        tv.countsView(false, false);
      }
    }
  } catch (e) {
    problems.push(String(e && e.stack || e));
  }
  checks.problems = problems;
  if (location.hash === "#selftest") {
    checks.problems = problems;
    var pre = el("pre", { id: "kelvra-checks" });
    pre.textContent = JSON.stringify(checks);
    document.body.appendChild(pre);
  }
})();
