/*
 * Builds the HTML page that reports how a sign-in ended, and the Content-Security-Policy string
 * that goes with it. The page is one format call: the language picks a row of texts, the outcome
 * picks the success or failure half of that row, and the constant style and mark are placed in
 * between. The policy is a hash of the same style constant that the page embeds, so page and
 * policy fit together only while both read that one constant. The only state is the policy string,
 * built on first use, so the functions can be called in any order.
 */
#include "core/signin_page.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/image_data_url.hpp"

namespace kelo {

namespace {

// The page's only style. The policy pins it by hash, so this text and the hash always come from
// the same constant.
constexpr std::string_view style_sheet =
    R"css(:root{color-scheme:dark;--ink:#0b0a09;--fg:#f1ece2;--mute:rgba(241,236,226,.66);--faint:rgba(241,236,226,.38);--hair:rgba(241,236,226,.18);--live:#6cc46f;--red:#e5392b;--f:"Roboto Flex Variable","Roboto Flex",Roboto,"Segoe UI",system-ui,sans-serif})css"
    R"css(*,*::before,*::after{box-sizing:border-box;margin:0})css"
    R"css(html,body{height:100%})css"
    R"css(body{display:grid;grid-template-rows:1fr auto;min-height:100vh;padding:0 clamp(20px,2.6vw,52px);background:radial-gradient(120% 70% at 50% -10%,rgba(214,160,96,.16),transparent 60%),radial-gradient(140% 120% at 50% 50%,transparent 40%,rgba(0,0,0,.55) 100%),var(--ink);color:var(--fg);font:15px/1.5 var(--f)})css"
    R"css(main{align-self:center;justify-self:center;display:flex;align-items:center;gap:clamp(24px,3vw,40px);width:min(100%,620px);margin:48px 0;padding:32px 0;border-top:1px solid var(--hair);border-bottom:1px solid var(--hair);animation:rise 340ms cubic-bezier(.23,1,.32,1) both})css"
    R"css(@keyframes rise{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}})css"
    R"css(@media (prefers-reduced-motion:reduce){main{animation:none}})css"
    R"css(@media (max-width:480px){main{flex-direction:column;align-items:flex-start}})css"
    R"css(.mark{flex:none;display:block;width:clamp(64px,8vw,88px);color:var(--fg)})css"
    R"css(.mark svg{display:block;width:100%;height:auto})css"
    R"css(.state{display:flex;align-items:center;gap:8px;font-size:12px;text-transform:uppercase;letter-spacing:.14em;color:var(--mute)})css"
    R"css(.state svg{flex:none;width:16px;height:16px})css"
    R"css(.ok .state svg{color:var(--live)})css"
    R"css(.fail .state svg{color:var(--red)})css"
    R"css(h1{margin-top:14px;font-weight:600;font-size:clamp(30px,4.2vw,40px);line-height:1.1})css"
    R"css(.lead{margin-top:14px;font-size:17px;color:var(--mute)})css"
    R"css(footer{display:flex;flex-wrap:wrap;justify-content:space-between;gap:16px;padding:20px 0 24px;font-size:12px;letter-spacing:.06em;color:var(--faint)})css";

// The product mark, drawn inline so the page loads nothing.
constexpr std::string_view product_mark =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 956.4 838.6" width="956.4" height="838.6" role="img" aria-label="KELO">)svg"
    R"svg(<title>KELO mark «KLO»</title>)svg"
    R"svg(<g fill="#ecebe6" fill-rule="evenodd">)svg"
    R"svg(<path d="M0 0H112V838.6H0Z"/>)svg"
    R"svg(<path d="M112 372.4L296.6 0H420.4L228.2 419.3L420.4 838.6H296.6L112 466.2Z"/>)svg"
    R"svg(<path d="M452.6 0H564.6V726.6H700.2V838.6H452.6Z"/>)svg"
    R"svg(<path d="M730 113.2A113.2 113.2 0 0 1 843.2 0A113.2 113.2 0 0 1 956.4 113.2V725.4A113.2 113.2 0 0 1 843.2 838.6A113.2 113.2 0 0 1 730 725.4ZM820.4 124.6V714H866V124.6Z"/>)svg"
    R"svg(</g></svg>)svg";

// Both icons are bare path fragments that the page template puts after a circle inside a 16 by 16
// svg. They carry no fill or stroke of their own and inherit "none" and currentColor from that
// svg, so the style sheet's .ok and .fail rules colour them. The tick runs from (4.5, 8.3) down to
// (6.8, 10.6) and up to (11.5, 5.6), inside the circle of radius 7.25.
constexpr std::string_view check_icon = R"(<path d="M4.5 8.3l2.3 2.3 4.7-5"/>)";
constexpr std::string_view cross_icon = R"(<path d="M5.5 5.5l5 5M10.5 5.5l-5 5"/>)";

// One language's row. Rows are filled by position and the members share one type, so two swapped
// texts would still compile and show up only on the page. The views point at string literals,
// which live as long as the program.
struct PageTexts {
  // Shown with either outcome, beside the icon; the style sheet turns it into capitals.
  std::string_view label;
  std::string_view title_ok;
  std::string_view message_ok;
  std::string_view title_fail;
  std::string_view message_fail;
  std::string_view footer;
};

// In the order of `Language`.
constexpr std::array<PageTexts, 6> page_texts{{
    {"Вход через Steam", "Вход выполнен", "Вкладку можно закрыть и вернуться в лаунчер.", "Вход не удался",
     "Вкладку можно закрыть и попробовать ещё раз из лаунчера.", "Неофициально. Не связано с Bohemia Interactive."},
    {"Sign in through Steam", "Signed in", "You can close this tab and go back to the launcher.", "Sign-in failed",
     "You can close this tab and try again from the launcher.", "Unofficial. Not affiliated with Bohemia Interactive."},
    {"Вхід через Steam", "Вхід виконано", "Вкладку можна закрити й повернутися до лаунчера.", "Вхід не вдався",
     "Вкладку можна закрити й спробувати ще раз із лаунчера.", "Неофіційно. Не пов\u2019язано з Bohemia Interactive."},
    {"Logowanie przez Steam", "Zalogowano", "Kartę można zamknąć i wrócić do launchera.", "Logowanie nie powiodło się",
     "Kartę można zamknąć i spróbować ponownie z launchera.", "Nieoficjalne. Niezwiązane z Bohemia Interactive."},
    {"Přihlášení přes Steam", "Přihlášeno", "Kartu lze zavřít a vrátit se do launcheru.", "Přihlášení se nezdařilo",
     "Kartu lze zavřít a zkusit to znovu z launcheru.", "Neoficiální. Bez vazby na Bohemia Interactive."},
    {"Anmeldung über Steam", "Angemeldet", "Du kannst diesen Tab schließen und zum Launcher zurückkehren.",
     "Anmeldung fehlgeschlagen", "Du kannst diesen Tab schließen und es im Launcher erneut versuchen.",
     "Inoffiziell. Nicht mit Bohemia Interactive verbunden."},
}};

}  // namespace

// The text without its surrounding style tags, which is exactly what a browser hashes when it
// compares an inline style with the policy. The view refers to a constant and never dangles.
std::string_view result_page_style() { return style_sheet; }

// The arguments fill the placeholders strictly by position, so a new placeholder needs its
// argument at the same place. Braces inside the style text are harmless because it is an argument,
// not part of the format string. Nothing may be added between the style tags, not even a space:
// the content would no longer match the hash and the browser would drop the style.
std::string result_page_html(bool success, Language language) {
  // The enumerator's value is the row index and is not range-checked, so it must lie from 0 to 5.
  // A new language needs its row at the matching position and a larger array size.
  const PageTexts& t = page_texts[static_cast<std::size_t>(language)];
  // Used twice, for the tab's title and for the heading, so the two agree.
  const std::string_view title = success ? t.title_ok : t.title_fail;
  // The texts are constants that need no escaping.
  return fmt::format(
      R"(<!doctype html><html lang="{}"><head><meta charset="utf-8"><meta name="viewport" )"
      R"(content="width=device-width,initial-scale=1"><meta name="referrer" content="no-referrer">)"
      R"(<title>{} · KELO</title><style>{}</style></head><body class="{}"><main><span class="mark" )"
      R"(aria-hidden="true">{}</span><div class="text"><p class="state"><svg viewBox="0 0 16 16" fill="none" )"
      R"(stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" )"
      R"(aria-hidden="true"><circle cx="8" cy="8" r="7.25"/>{}</svg>{}</p><h1>{}</h1><p class="lead">{}</p>)"
      R"(</div></main><footer><span>KELO</span><span>{}</span></footer></body></html>)",
      language_code(language), title, style_sheet, success ? "ok" : "fail", product_mark,
      success ? check_icon : cross_icon, t.label, title, success ? t.message_ok : t.message_fail, t.footer);
}

// The style text is constant, so the policy is computed once, on the first call, and later calls
// return a reference to the same string. Initialisation of a function-local static is thread-safe,
// so simultaneous first calls are fine.
const std::string& result_page_csp() {
  static const std::string policy = [] {
    // A SHA-256 digest is 32 bytes, which become 44 base64 characters including one "=" of
    // padding.
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(style_sheet.data(), style_sheet.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // The single quotes are part of the policy syntax. With default-src 'none' the browser refuses
    // scripts, images and fonts, and a style attribute on an element would be refused too, since
    // the hash covers only the style element.
    return fmt::format("default-src 'none'; style-src 'sha256-{}'",
                       encode_base64(std::string_view(reinterpret_cast<const char*>(digest.data()), length)));
  }();
  return policy;
}

}  // namespace kelo
