// The limits table judged through the page's /api/fit, as the page sends a profile: the same
// verdict and the same words as every other face. A refusal is a 400 that says why; a warning
// stands in the answer beside the fit.
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "tests/support/profile_limit_cases.h"
#include "tests/ui/ui_server.h"

namespace {

using limitcases::Case;
using namespace uitest;

class LimitsThroughThePage : public SettingsServerTest,
                             public ::testing::WithParamInterface<Case> {};

TEST_P(LimitsThroughThePage, FitGivesTheTablesVerdictInItsWords) {
    const Case& c = GetParam();
    const Reply reply = server->post("/api/fit", server->hostHeader() + server->tokenHeader(),
                                     limitcases::pageJson(c));
    const nlohmann::json body = nlohmann::json::parse(reply.body);
    switch (c.verdict) {
        case Verdict::refused: {
            EXPECT_EQ(reply.status, 400) << reply.body;
            const std::string error = body.at("error");
            EXPECT_EQ(error.rfind("left ear at 250 Hz: ", 0), 0u) << error;
            EXPECT_NE(error.find(c.words), std::string::npos) << error;
            break;
        }
        case Verdict::warned: {
            ASSERT_EQ(reply.status, 200) << reply.body;
            ASSERT_EQ(body.at("warnings").size(), 1u) << reply.body;
            const std::string warning = body.at("warnings")[0];
            EXPECT_NE(warning.find(c.words), std::string::npos) << warning;
            break;
        }
        case Verdict::accepted:
            ASSERT_EQ(reply.status, 200) << reply.body;
            EXPECT_TRUE(body.at("warnings").empty()) << reply.body;
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LimitsThroughThePage, ::testing::ValuesIn(limitcases::valueCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
