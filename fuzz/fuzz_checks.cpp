/*
 * Ties each target's name to its check, the function that makes its seeds and the address space an
 * input may take. The table is what findTarget searches, so a check becomes reachable by name
 * through its row here. fuzz/font_targets.cpp defines the same targets() with a single row, so a
 * program can link only one of the two.
 */
#include "fuzz_checks.h"

namespace vel::fuzz {

// The seed functions are not in the header, so each is declared here by hand. The names must match
// the definitions beside the checks, or the program does not link.
std::vector<std::string> jsonSeeds();
std::vector<std::string> mapFileSeeds();
std::vector<std::string> boxFrameSeeds();
std::vector<std::string> boxStoreSeeds();
std::vector<std::string> clipboardSeeds();
std::vector<std::string> gzipSeeds();
std::vector<std::string> base64Seeds();
std::vector<std::string> bigMapSeeds();
std::vector<std::string> openPaintSeeds();
std::vector<std::string> preferenceSeeds();
std::vector<std::string> professionalLayoutSeeds();
std::vector<std::string> httpRequestHeadSeeds();
std::vector<std::string> noticeListSeeds();
std::vector<std::string> updateManifestSeeds();
std::vector<std::string> backendReplySeeds();
std::vector<std::string> authRepliesSeeds();
std::vector<std::string> sharedRecordSeeds();
std::vector<std::string> liveFrameSeeds();
std::vector<std::string> svgLabelSeeds();
std::vector<std::string> fontCssReplySeeds();
std::vector<std::string> agentStreamSeeds();
std::vector<std::string> agentThreadSeeds();
std::vector<std::string> agentToolSeeds();
// fuzz/font_targets.cpp declares this one too, so a change to it has to be made in both places.
std::vector<std::string> trueTypeSubsetSeeds();
std::vector<std::string> prefabScriptSeeds();
std::vector<std::string> luaLibraryParitySeeds();
std::vector<std::string> luaEditingSeeds();

// Built on the first call and never changed afterwards, so a pointer from findTarget stays good;
// the fuzzer's entry point keeps one for its whole run.
const std::vector<Target>& targets()
{
    // A row is name, check, seeds and headroom. Rows that leave out the last take the header's 48
    // MiB; a shift by 20 counts in MiB, so 512 shifted by 20 is 512 MiB, and 1 shifted by 30 is 1
    // GiB. Names must differ, because the search stops at the first match.
    static const std::vector<Target> all = {
        {"json_parse", checkJsonParse, jsonSeeds},
        {"map_file", checkMapFile, mapFileSeeds},
        {"box_frame", checkBoxFrame, boxFrameSeeds},
        {"box_store", checkBoxStore, boxStoreSeeds},
        {"clipboard_paste", checkClipboardPaste, clipboardSeeds},
        {"gzip_inflate", checkGzipInflate, gzipSeeds},
        {"base64", checkBase64, base64Seeds},
        {"big_map", checkBigMap, bigMapSeeds, std::size_t{1} << 30},
        {"open_paint", checkOpenPaint, openPaintSeeds, std::size_t{512} << 20},
        {"preferences", checkPreferences, preferenceSeeds},
        {"professional_layout", checkProfessionalLayout, professionalLayoutSeeds},
        {"http_request_head", checkHttpRequestHead, httpRequestHeadSeeds},
        {"notice_list", checkNoticeList, noticeListSeeds},
        {"update_manifest", checkUpdateManifest, updateManifestSeeds},
        {"backend_reply", checkBackendReply, backendReplySeeds},
        {"auth_replies", checkAuthReplies, authRepliesSeeds},
        {"shared_record", checkSharedRecord, sharedRecordSeeds, std::size_t{256} << 20},
        {"live_frame", checkLiveFrame, liveFrameSeeds, std::size_t{256} << 20},
        {"svg_label", checkSvgLabel, svgLabelSeeds},
        {"font_css_reply", checkFontCssReply, fontCssReplySeeds},
        {"agent_stream", checkAgentStream, agentStreamSeeds},
        {"agent_thread", checkAgentThread, agentThreadSeeds},
        {"agent_tools", checkAgentTools, agentToolSeeds},
        {"true_type_subset", checkTrueTypeSubset, trueTypeSubsetSeeds},
        {"prefab_script", checkPrefabScript, prefabScriptSeeds, std::size_t{512} << 20},
        {"lua_library_parity", checkLuaLibraryParity, luaLibraryParitySeeds},
        {"lua_editing", checkLuaEditing, luaEditingSeeds},
    };
    return all;
}

} // namespace vel::fuzz
