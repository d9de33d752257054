/*
 * Binds each API path to the endpoint function that answers it, and turns exceptions into JSON
 * error replies. The server looks a request's path up in the GET or POST table built here and
 * calls the stored closure, which passes on the shared application state, the desktop services or
 * both. An endpoint reports failure by throwing; the server catches that and asks this code for
 * the reply, so the status codes are chosen in one place.
 */
#include "app/web/endpoints.h"
#include "app/web/web.h"
#include "base/failure.h"

namespace dabori {

namespace {

int status_of(const std::exception& failure) {
  // The pointer form of the cast yields null for a foreign exception type instead of throwing, so
  // a std::bad_alloc ends up as 500.
  const auto* told = dynamic_cast<const Failure*>(&failure);
  if (!told) return 500;  // a fault of the program
  switch (told->kind()) {
    case Failure::Kind::failed: return 500;
    case Failure::Kind::bad_request: return 400;
    case Failure::Kind::forbidden: return 403;
    case Failure::Kind::not_found: return 404;
    // Still an error envelope with "ok" false: a client has to read that field, as the status
    // alone looks like success.
    case Failure::Kind::declined: return 200;
    case Failure::Kind::busy: return 409;
  }
  return 500;
}

// Leaves the reply's text empty, which makes the server serialize the JSON body instead.
Reply error_reply(int status, std::string_view message) { return Reply{status, Json{{"ok", false}, {"error", message}}}; }

}  // namespace

Reply failure_reply(const std::exception& failure) { return error_reply(status_of(failure), failure_text(failure)); }

// The closures keep references to both arguments, so app and desktop must outlive the returned
// routes and any server holding them.
Routes make_routes(AppState& app, DesktopServices& desktop) {
  const auto with_app = [&app](Reply (*endpoint)(AppState&)) -> GetEndpoint {
    // The function pointer is copied because the parameter is gone once the adapter returns; the
    // query is dropped.
    return [&app, endpoint](const Query&) { return endpoint(app); };
  };
  const auto with_app_query = [&app](Reply (*endpoint)(AppState&, const Query&)) -> GetEndpoint {
    return [&app, endpoint](const Query& query) { return endpoint(app, query); };
  };
  const auto with_app_body = [&app](Reply (*endpoint)(AppState&, const Json&)) -> PostEndpoint {
    // The server passes an empty object when the body is missing or is JSON of another type, so
    // endpoints must cope with absent fields.
    return [&app, endpoint](const Json& body) { return endpoint(app, body); };
  };
  const auto with_desktop = [&desktop](Reply (*endpoint)(DesktopServices&, const Json&)) -> PostEndpoint {
    return [&desktop, endpoint](const Json& body) { return endpoint(desktop, body); };
  };
  const auto with_both = [&app, &desktop](Reply (*endpoint)(AppState&, DesktopServices&, const Json&)) -> PostEndpoint {
    return [&app, &desktop, endpoint](const Json& body) { return endpoint(app, desktop, body); };
  };
  // Paths match exactly, after the query is cut off: "/api/jobs?x=1" finds "/api/jobs", while
  // "/api/jobs/" does not.
  return Routes{
      .get =
          {
              {"/api/jobs", with_app_query(endpoints::jobs)},
              {"/api/config", with_app(endpoints::config_get)},
              {"/api/tools", with_app(endpoints::tools)},
              {"/api/check-update", with_app(endpoints::check_update)},
          },
      .post =
          {
              {"/api/info", with_app_body(endpoints::info)},
              {"/api/download", with_app_body(endpoints::download)},
              {"/api/subtext", with_app_body(endpoints::subtext)},
              {"/api/cancel", with_app_body(endpoints::cancel)},
              {"/api/remove", with_app_body(endpoints::remove)},
              {"/api/clear", with_app_body(endpoints::clear)},
              {"/api/resume", with_app_body(endpoints::resume)},
              {"/api/history", with_app_body(endpoints::history)},
              {"/api/history/remove", with_app_body(endpoints::history_remove)},
              {"/api/history/clear", with_app_body(endpoints::history_clear)},
              {"/api/history/again", with_app_body(endpoints::history_again)},
              {"/api/config", with_app_body(endpoints::config_post)},
              {"/api/update-engine", with_app_body(endpoints::update_engine)},
              {"/api/install-ffmpeg", with_app_body(endpoints::install_ffmpeg)},
              {"/api/install-deno", with_app_body(endpoints::install_deno)},
              {"/api/maint/cancel", with_app_body(endpoints::cancel_maint)},
              {"/api/fit", with_desktop(endpoints::fit)},
              {"/api/pick", with_both(endpoints::pick)},
              {"/api/open", with_both(endpoints::open)},
              {"/api/help", with_desktop(endpoints::help)},
          },
      .page_sent = [&desktop] { desktop.page_opened(); },
  };
}

}  // namespace dabori
