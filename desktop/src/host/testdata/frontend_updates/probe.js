// Walks the built front end's update notice as a user would, inside the real window, and tells
// the test what it saw. Loaded by the entry page before the application; between steps it
// waits for the test (GET /go/<step>), which changes what the update server offers. Its place
// survives the page's reload in session storage; the installer moves it to run 2.
(() => {
  const run = window.RUN || 1;
  const part = sessionStorage.getItem('probe.part') || 'first';
  const { report, pause, until, waitFor, messages } = window.probeKit({ tag: { run } });
  const all = (selector) => [...document.querySelectorAll(selector)];
  const byText = (selector, text) => all(selector).find((el) => el.textContent.trim() === text);
  const notice = () => document.querySelector('.update-notice');
  const dialog = () => all('.ant-modal').find((m) => m.querySelector('.ant-modal-title'));
  // Sets a field as typing does, so the page's own handlers see the value.
  const fill = (input, value) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  // The account menu while it is open (not on its way out).
  const openDropdown = () =>
    all('.ant-dropdown').find(
      (d) => !d.classList.contains('ant-dropdown-hidden') && ![...d.classList].some((c) => c.includes('-leave')),
    );
  const openMenu = async () => {
    await until(() => !openDropdown());
    (await until(() => document.querySelector('[aria-label^="账号:"]'))).click();
    return until(openDropdown);
  };
  const menuItem = (start) =>
    [...(openDropdown()?.querySelectorAll('.ant-dropdown-menu-item') ?? [])].find((el) =>
      el.textContent.startsWith(start),
    );
  const clickItem = async (start) => (await until(() => menuItem(start))).click();
  const noticeSeen = (card) => ({
    at: performance.now(),
    title: card.querySelector('.update-notice-title')?.textContent,
    current: card.querySelector('.update-notice-current')?.textContent,
    notes: card.querySelector('.update-notice-notes')?.textContent,
    notesElements: card.querySelector('.update-notice-notes')?.children.length,
  });
  // Everything the installation dialog shows from now on, in order; onLine sees each new line
  // at once (the program may end right after).
  const watchDialog = (onLine = () => {}) => {
    const seen = [];
    let success = false;
    const look = () => {
      const d = dialog();
      if (!d) return;
      success ||= !!d.querySelector('.ant-progress-status-success, .anticon-check-circle');
      const line = [
        d.querySelector('.ant-modal-title')?.textContent,
        d.querySelector('.ant-progress-indicator')?.textContent ?? '',
        d.querySelector('.update-install-status, .update-install-error')?.textContent,
        d.querySelector('.ant-modal-footer')?.textContent ?? '',
      ].join(' | ');
      if (seen[seen.length - 1] === line) return;
      seen.push(line);
      onLine(line, seen, success);
    };
    const observer = new MutationObserver(look);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    return { seen, success: () => success, stop: () => observer.disconnect() };
  };

  const main = async () => {
    if (run !== 1) {
      await report({ step: 'restarted' });
      return;
    }
    if (part === 'first') {
      // The silent check 5 s after start finds the version offered.
      const seen = noticeSeen(await until(notice));
      // Drawn before the test takes its picture.
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      await report({ step: 'notice', notice: seen });
      await waitFor('skip');
      byText('.update-notice button', '跳过此版本').click();
      await until(() => !notice());
      sessionStorage.setItem('probe.part', 'second');
      await report({ step: 'skipped', skipped: localStorage.getItem('canvas.updateSkipVersion') });
      location.reload();
      return;
    }

    const phone = await until(() => document.querySelector('input[name="phone"]'));
    fill(phone, '13800000042');
    fill(document.querySelector('input[name="password"]'), 'demo-pass-42');
    (
      await until(() => {
        const b = document.querySelector('.signin-submit');
        return b && !b.disabled && b;
      })
    ).click();
    // The silent check of this load has reached the server; once the menu no longer says it is
    // checking, it has been answered.
    await waitFor('silent');
    await openMenu();
    const idle = await until(() => {
      const item = menuItem('检查更新');
      return item && !item.classList.contains('ant-dropdown-menu-item-disabled') && item;
    });
    const silent = { menu: idle.textContent, notice: !!notice() };
    await clickItem('接收内测版本');
    await openMenu();
    silent.beta = (await until(() => menuItem('接收内测版本'))).textContent;
    await clickItem('检查更新');
    const card = await until(notice);
    await report({
      step: 'manual',
      silent,
      notice: noticeSeen(card),
      installId: localStorage.getItem('canvas.installId'),
    });

    await waitFor('latest');
    await openMenu();
    await clickItem('检查更新');
    const before = messages.length;
    await until(() => messages.length > before);
    await until(() => !notice());
    await report({ step: 'latest', message: messages[before] });

    await waitFor('bad');
    await openMenu();
    await clickItem('检查更新');
    await until(notice);
    const bad = watchDialog();
    byText('.update-notice button', '立即更新').click();
    const failed = await until(() => {
      const d = dialog();
      return d && d.querySelector('.ant-modal-title')?.textContent === '更新失败' && d;
    });
    bad.stop();
    await report({
      step: 'failed',
      seen: bad.seen,
      success: bad.success(),
      error: failed.querySelector('.update-install-error')?.textContent,
      buttons: [...failed.querySelectorAll('button')].map((b) => b.textContent || b.getAttribute('aria-label')),
    });

    await waitFor('good');
    let told = false;
    watchDialog((line, seen, success) => {
      if (told || !line.includes('下载完成，正在安装…')) return;
      told = true;
      report({ step: 'installing', seen: [...seen], success });
    });
    byText('.ant-modal-footer button', '重试').click();
  };
  const start = () => main().catch((e) => report({ step: 'probe-error', error: String(e && e.stack ? e.stack : e) }));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
