// The target table of the network fuzz targets alone, which build from the network clients' own sources
// without the rest of the program.

#include "fuzz_checks.h"

namespace vel::fuzz {

std::vector<std::string> httpRequestHeadSeeds();
std::vector<std::string> noticeListSeeds();
std::vector<std::string> updateManifestSeeds();
std::vector<std::string> backendReplySeeds();
std::vector<std::string> authRepliesSeeds();
std::vector<std::string> fontCssReplySeeds();

const std::vector<Target>& targets()
{
    static const std::vector<Target> all = {
        {"http_request_head", checkHttpRequestHead, httpRequestHeadSeeds},
        {"notice_list", checkNoticeList, noticeListSeeds},
        {"update_manifest", checkUpdateManifest, updateManifestSeeds},
        {"backend_reply", checkBackendReply, backendReplySeeds},
        {"auth_replies", checkAuthReplies, authRepliesSeeds},
        {"font_css_reply", checkFontCssReply, fontCssReplySeeds},
    };
    return all;
}

} // namespace vel::fuzz
