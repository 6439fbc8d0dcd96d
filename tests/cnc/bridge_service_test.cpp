// What the 32-bit bridge answers to each request line, over fake API
// functions that record the calls they receive.
#include "cnc_bridge_x86/bridge_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/cncapi/bridge_lines.h"
#include "runtime/cncapi/cncenums.h"

namespace camaralumo::testing {
namespace {

using nlohmann::json;

// A fake library: answers fixed values and records every call.
struct FakeLibrary {
    std::vector<std::string> calls;
    int connected_after_checks = 0;  // is_server_connected turns true after this many checks
    int checks = 0;
    double variable = 12.5;
    std::optional<std::string> text = std::string("CNC_RC_OK");
    double paused = 0.0;

    bridge::CncCalls calls_of() {
        bridge::CncCalls c;
        c.connect_server = [this](const std::string& ini) {
            calls.push_back("connect " + ini);
            return static_cast<int>(cncapi::CNC_RC_OK);
        };
        c.is_server_connected = [this] { return ++checks > connected_after_checks ? 1 : 0; };
        c.get_variable = [this](int var) {
            calls.push_back("get " + std::to_string(var));
            return variable;
        };
        c.set_variable = [this](int var, double value) {
            calls.push_back("set " + std::to_string(var) + " " + json(value).dump());
        };
        c.rc_text = [this](int rc) {
            calls.push_back("rc_text " + std::to_string(rc));
            return text;
        };
        c.load_job_w = [this](const std::string& path) -> int {
            if (path.find('\xff') != std::string::npos) throw std::invalid_argument("no UTF-8");
            calls.push_back("W " + path);
            return 0;
        };
        c.load_job_a = [this](const std::string& path) {
            calls.push_back("A " + path);
            return static_cast<int>(cncapi::CNC_RC_ERR_FILEOPEN);
        };
        c.reset = [this] {
            calls.push_back("reset");
            return 0;
        };
        c.start_render = [this](int out_lines, int contour) {
            calls.push_back("render " + std::to_string(out_lines) + " " + std::to_string(contour));
            return 0;
        };
        c.run = [this] {
            calls.push_back("run");
            return static_cast<int>(cncapi::CNC_RC_ERR_STATE);
        };
        return c;
    }
};

bridge::BridgeService make_service(FakeLibrary& lib) {
    return bridge::BridgeService(lib.calls_of(), "C:\\EdingCNC5.3.1\\config\\cnc.ini",
                                 [&lib](double s) { lib.paused += s; });
}

TEST(BridgeService, EachRequestCallsItsFunctionAndAnswersOneObject) {
    struct Case {
        std::string line;
        json answer;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {R"({"cmd":"is_connected"})", {{"ok", true}, {"connected", true}}, {}},
        {R"({"cmd":"get","var":2017})", {{"ok", true}, {"value", 12.5}}, {"get 2017"}},
        {R"({"cmd":"get","var":"2017"})", {{"ok", true}, {"value", 12.5}}, {"get 2017"}},
        {R"({"cmd":"set","var":2721,"value":-1.25})", {{"ok", true}}, {"set 2721 -1.25"}},
        {R"({"cmd":"rc_text","rc":0})", {{"ok", true}, {"text", "CNC_RC_OK"}}, {"rc_text 0"}},
        {R"({"cmd":"reset"})", {{"ok", true}, {"rc", 0}}, {"reset"}},
        {R"({"cmd":"start_render","out_lines":0,"contour":1})",
         {{"ok", true}, {"rc", 0}},
         {"render 0 1"}},
        {R"({"cmd":"start_render"})", {{"ok", true}, {"rc", 0}}, {"render 0 0"}},
        // The library's code is the answer; ok says the call was made.
        {R"({"cmd":"run"})", {{"ok", true}, {"rc", -3}}, {"run"}},
        {R"({"cmd":"load_job","path":"C:\\trabajos\\pieza ñ.nc"})",
         {{"ok", true}, {"rc", 0}},
         {"W C:\\trabajos\\pieza ñ.nc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FakeLibrary lib;
        auto service = make_service(lib);
        const auto reply = service.answer(c.line);
        EXPECT_EQ(json(reply.answer), c.answer);
        EXPECT_FALSE(reply.quit);
        EXPECT_EQ(lib.calls, c.calls);
    }
}

TEST(BridgeService, LinesThatAreNoUsableRequestFailAloneAndCallNothing) {
    struct Case {
        std::string line;
        std::string error_starts;
    };
    const Case cases[] = {
        {"esto no es JSON", "peticion no valida: "},
        {"", "peticion no valida: linea vacia"},
        {"[1,2]", "peticion no valida: linea que no es un objeto JSON"},
        {R"({"var":2017})", "peticion sin 'cmd'"},
        {R"({"cmd":"borrar_todo"})", "orden desconocida: borrar_todo"},
        {R"({"cmd":"get"})", "get: falta 'var'"},
        {R"({"cmd":"get","var":"dos"})", "get: valor no numerico en 'var'"},
        {R"({"cmd":"get","var":1e12})", "get: codigo fuera de rango en 'var'"},
        {R"({"cmd":"set","var":2721})", "set: falta 'value'"},
        {R"({"cmd":"load_job","path":""})", "falta la ruta del trabajo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FakeLibrary lib;
        auto service = make_service(lib);
        const json answer = service.answer(c.line).answer;
        EXPECT_EQ(answer.at("ok"), false);
        EXPECT_EQ(answer.at("error").get<std::string>().rfind(c.error_starts, 0), 0u)
            << answer.dump();
        EXPECT_EQ(lib.calls, std::vector<std::string>{});
    }
}

TEST(BridgeService, QuitIsAnsweredAndEndsTheBridge) {
    FakeLibrary lib;
    auto service = make_service(lib);
    const auto reply = service.answer(R"({"cmd":"quit"})");
    EXPECT_EQ(json(reply.answer), (json{{"ok", true}}));
    EXPECT_TRUE(reply.quit);
}

TEST(BridgeService, ConnectWaitsBoundedlyForTheConnectionAndNamesTheCode) {
    struct Case {
        std::string line;
        int connected_after_checks;
        bool ok;
        std::string connect_call;
        double paused_at_most;
    };
    const Case cases[] = {
        // The command line's INI when the request has none.
        {R"({"cmd":"connect"})", 0, true, "connect C:\\EdingCNC5.3.1\\config\\cnc.ini", 0.0},
        {R"({"cmd":"connect","ini":"D:\\otro\\cnc.ini"})", 3, true, "connect D:\\otro\\cnc.ini",
         0.2},
        // Never connected: the bridge stops asking after about a second.
        {R"({"cmd":"connect"})", 1000, false, "connect C:\\EdingCNC5.3.1\\config\\cnc.ini", 1.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FakeLibrary lib;
        lib.connected_after_checks = c.connected_after_checks;
        auto service = make_service(lib);
        const json answer = service.answer(c.line).answer;
        EXPECT_EQ(answer.at("ok"), c.ok) << answer.dump();
        EXPECT_EQ(answer.at("rc"), 0);
        EXPECT_NE(answer.at("text").get<std::string>().find("CncConnectServer => CNC_RC_OK"),
                  std::string::npos)
            << answer.dump();
        if (!c.ok) {
            EXPECT_EQ(answer.at("error"), answer.at("text"));
        }
        EXPECT_EQ(lib.calls, std::vector<std::string>{c.connect_call});
        EXPECT_LE(lib.paused, c.paused_at_most);
        if (!c.ok) {
            EXPECT_GE(lib.paused, 0.95);
        }
    }
}

TEST(BridgeService, APathTheWideCallCannotTakeGoesToTheNarrowOne) {
    FakeLibrary lib;
    auto service = make_service(lib);
    const json answer =
        service.answer(bridge_lines::to_line(bridge_lines::load_job_request("/tmp/pieza.nc")))
            .answer;
    EXPECT_EQ(answer, (json{{"ok", true}, {"rc", 0}}));
    // Bytes that are not UTF-8 reach the bridge as the replacement character,
    // which the wide call takes: the narrow call is for what it refuses.
    lib.calls.clear();
    bridge::CncCalls calls = lib.calls_of();
    calls.load_job_w = [](const std::string&) -> int { throw std::invalid_argument("no"); };
    bridge::BridgeService refusing(calls, "cnc.ini", [](double) {});
    const json narrow = refusing.answer(R"({"cmd":"load_job","path":"/tmp/falta.nc"})").answer;
    EXPECT_EQ(narrow, (json{{"ok", false}, {"rc", cncapi::CNC_RC_ERR_FILEOPEN}}));
    EXPECT_EQ(lib.calls, std::vector<std::string>{"A /tmp/falta.nc"});
}

TEST(BridgeService, TextsAndValuesAlwaysLeaveAsAReadableLine) {
    FakeLibrary lib;
    lib.text = std::string("c\xf3") + "digo 26";  // not UTF-8, as from another code page
    lib.variable = std::numeric_limits<double>::quiet_NaN();
    auto service = make_service(lib);
    const json text = bridge_lines::parse_line(
        bridge_lines::to_line_lossy(service.answer(R"({"cmd":"rc_text","rc":26})").answer));
    EXPECT_EQ(text.at("ok"), true);
    EXPECT_FALSE(text.at("text").get<std::string>().empty());
    EXPECT_NE(text.at("text").get<std::string>().find("digo 26"), std::string::npos);
    // JSON has no NaN: the value goes as null, which the client reads as none.
    const json value = bridge_lines::parse_line(
        bridge_lines::to_line_lossy(service.answer(R"({"cmd":"get","var":1})").answer));
    EXPECT_EQ(value, (json{{"ok", true}, {"value", nullptr}}));
    // No text at all from the library.
    lib.text.reset();
    EXPECT_EQ(json(service.answer(R"({"cmd":"rc_text","rc":-100})").answer),
              (json{{"ok", true}, {"text", ""}}));
}

}  // namespace
}  // namespace camaralumo::testing
