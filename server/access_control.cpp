/*
 * Installs a check that every request passes before routing. A path not in plain form gets 404, a
 * disallowed origin 403, and a request that needs the API token but lacks it 401. Only a request
 * that passes all three goes on to the routes.
 */
#include "server/access_control.h"

#include "server/api_token.h"
#include "server/json_reply.h"
#include "server/web_root.h"

namespace quillvarden {

void installAccessControl(httplib::Server& server, const AccessPolicy& policy) {
    // The policy is captured by reference, so it must outlive the server's handling of requests.
    server.set_pre_routing_handler([&policy](const httplib::Request& req, httplib::Response& res) {
        // Nothing but files below the web folder, however a path is spelled.
        if (!isPlainRequestPath(req.path)) {
            res.status = 404;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!policy.origin().allows(req)) {
            replyError(res, 403, "forbidden origin");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (requestNeedsApiToken(req) && !requestPresentsApiToken(req, policy.token())) {
            replyError(res, 401, "未授权的请求");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

}  // namespace quillvarden
