// The page around the game: the one-game-per-profile lock, the canvas fitted to the page, the
// pointer events that are the player's fingers, sound after the first touch, the host's share
// sheet, and the flushes when the page is hidden or closed.
(function () {
  'use strict';
  var params = new URLSearchParams(location.search);
  var lang = params.get('lang') || '';
  var zh = lang ? lang === 'zh' : /^zh/i.test(navigator.language || '');
  var canvas = document.getElementById('canvas');
  var status = document.getElementById('status');
  var game = null;
  var kWidth = 720, kHeight = 1280;

  window.tapfoldPage = { firstFrameMs: null, started: false, refused: false, ended: false, errors: [],
                        marks: { page: performance.now() } };
  function mark(name) { window.tapfoldPage.marks[name] = performance.now(); }

  function say(textZh, textEn) { status.textContent = zh ? textZh : textEn; }

  // The 720 x 1280 picture at the largest size that fits, centred (the body centres it).
  function fit() {
    var w = window.innerWidth, h = window.innerHeight;
    var scale = Math.min(w / kWidth, h / kHeight);
    canvas.style.width = Math.floor(kWidth * scale) + 'px';
    canvas.style.height = Math.floor(kHeight * scale) + 'px';
  }
  fit();
  window.addEventListener('resize', fit);
  window.addEventListener('orientationchange', fit);

  // Pointer ids become the game's touch ids: the lowest free one.
  var touchIds = new Map();
  function touchId(pointerId) {
    if (touchIds.has(pointerId)) return touchIds.get(pointerId);
    var used = new Set(touchIds.values());
    var id = 0;
    while (used.has(id)) id++;
    touchIds.set(pointerId, id);
    return id;
  }
  function send(phase, e) {
    if (!game) return;
    var r = canvas.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return;
    var id = touchId(e.pointerId);
    game._tapfold_pointer(phase, id, (e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height);
    if (phase >= 2) touchIds.delete(e.pointerId);
  }
  canvas.addEventListener('pointerdown', function (e) {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    unlockSound();
    canvas.focus();
    try { canvas.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
    send(0, e);
    e.preventDefault();
  });
  canvas.addEventListener('pointermove', function (e) { if (touchIds.has(e.pointerId)) send(1, e); });
  canvas.addEventListener('pointerup', function (e) {
    if (touchIds.has(e.pointerId)) { window.tapfoldPage.lastInputAt = performance.now(); send(2, e); }
  });
  canvas.addEventListener('pointercancel', function (e) { if (touchIds.has(e.pointerId)) send(3, e); });
  window.addEventListener('keydown', function (e) {
    unlockSound();
    if (e.key === 'Backspace' || e.key === 'Escape') e.preventDefault(); // the game's Back key
  }, true);

  // Browsers start sound only after a gesture: the first touch or key resumes SDL's audio.
  function unlockSound() {
    var ctx = game && game.SDL2 && game.SDL2.audioContext;
    if (ctx && ctx.state !== 'running' && ctx.resume) ctx.resume();
  }

  function flushAll() {
    if (!game) return;
    try { game._tapfold_flush_settings(); } catch (e) { /* the runtime ended */ }
    game.tapfoldStorage.flush();
  }
  document.addEventListener('visibilitychange', function () {
    if (!game) return;
    game._tapfold_visibility(document.hidden ? 1 : 0);
    if (document.hidden) flushAll();
  });
  window.addEventListener('pagehide', flushAll);

  var host = {
    canShare: function () { return typeof navigator.share === 'function'; },
    share: function (text, link) {
      function answer(r) { if (game) game._tapfold_share_result(r); }
      if (typeof navigator.share === 'function') {
        var data = { text: text };
        if (link) data.url = link;
        navigator.share(data).then(function () { answer(1); }, function (e) {
          answer(e && e.name === 'AbortError' ? 0 : -1);
        });
        return;
      }
      var clip = link ? text + '\n' + link : text;
      if (navigator.clipboard && navigator.clipboard.writeText) {
        navigator.clipboard.writeText(clip).then(function () { answer(1); }, function () { answer(-1); });
      } else {
        answer(-1);
      }
    },
  };

  window.tapfoldDump = function () {
    return game ? game.UTF8ToString(game._tapfold_dump()) : null;
  };

  function boot() {
    mark('locked');
    var script = document.createElement('script');
    script.src = 'tapfold.js';
    script.onerror = function () { say('游戏无法加载。', 'The game could not be loaded.'); };
    script.onload = function () {
      mark('script');
      createTapfold({
        canvas: canvas,
        tapfoldHost: host,
        print: function (t) { console.log(t); },
        printErr: function (t) { console.warn(t); },
        tapfoldFirstFrame: function () {
          window.tapfoldPage.firstFrameMs = performance.now(); // from the navigation's start
        },
        tapfoldEnded: function (failure) {
          window.tapfoldPage.ended = true;
          if (failure) {
            window.tapfoldPage.errors.push(failure);
            say('游戏无法显示画面：' + failure, 'The game could not show a screen: ' + failure);
          } else {
            say('游戏已退出，可以关闭此页。', 'The game has ended. You can close this tab.');
          }
          if (game) game.tapfoldStorage.flush();
        },
      }).then(function (m) {
        mark('runtime');
        game = m;
        window.tapfoldModule = m;
        var rc = m.ccall('tapfold_start', 'number', ['string', 'number'], [lang, params.get('log') === '1' ? 1 : 0]);
        window.tapfoldPage.started = rc === 0;
        if (rc !== 0) say('游戏无法启动。', 'The game could not start.');
      }, function (e) {
        window.tapfoldPage.errors.push(String(e));
        say('游戏无法加载。', 'The game could not be loaded.');
      });
    };
    document.body.appendChild(script);
  }

  if (!window.crossOriginIsolated) {
    say('此页需要跨源隔离（服务器须发送 COOP/COEP 头）。',
        'This page must be served cross-origin isolated (COOP and COEP headers).');
    return;
  }
  if (navigator.locks && navigator.locks.request) {
    navigator.locks.request('tapfold-game', { ifAvailable: true }, function (lock) {
      if (!lock) {
        window.tapfoldPage.refused = true;
        say('游戏已在本浏览器的另一个标签页中打开。', 'The game is already open in another tab of this browser.');
        return undefined;
      }
      boot();
      return new Promise(function () { /* held as long as the page lives */ });
    });
  } else {
    boot();
  }
})();
