// Loading the CNC API library into the process: candidates, the loaded path
// message, the failure message and a library that lacks a function.
#include <gtest/gtest.h>

#include "camera/core/app_paths.h"
#include "camera/platform/system_names.h"
#include "runtime/cncapi/cnc_api_startup.h"
#include "runtime/cncapi/cnc_function_list.h"
#include "runtime/cncapi/cncenums.h"
#include "tests/cnc/cnc_test_support.h"
#include "tests/support/working_dir.h"

namespace camaralumo::testing {
namespace {

// cncapi64.dll on Windows, libcncapi64.so here.
const std::string kApi = platform::library_file_name("cncapi64.dll");

TEST(CncApiLoad, CandidatesAreTheProgramFolderNeverTheWorkingFolder) {
    const auto candidates = cncapi::_resolve_dll_paths();
#ifdef _WIN32
    // Then the installation's fixed place.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[1], std::filesystem::path("C:\\EdingCNC5.3\\cncapi64.dll"));
#else
    ASSERT_EQ(candidates.size(), 1u);
#endif
    EXPECT_EQ(candidates[0], app_dir() / kApi);
}

TEST(CncApiLoad, TheFirstCandidateThatLoadsIsUsed) {
    TempDir beside, working;
    std::filesystem::copy_file(sim_api_library(), beside / kApi);
    std::filesystem::copy_file(sim_api_library(), working / kApi);
    struct Case {
        std::vector<std::filesystem::path> candidates;
        std::filesystem::path used;
    };
    for (const Case& c : {Case{{beside / kApi, working / kApi}, beside / kApi},
                          Case{{beside / "falta.so", working / kApi}, working / kApi}}) {
        ::testing::internal::CaptureStdout();
        const auto lib = cncapi::_cargar_dll(c.candidates);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "[cncfuncs] usando DLL: " + c.used.string() + "\n");
        EXPECT_EQ(lib.path(), c.used);
    }
}

TEST(CncApiLoad, NoLoadableCandidateNamesEachOneAndTheLastError) {
    TempDir dir;
    write_file(dir / "roto.so", "no es una biblioteca");
    try {
        cncapi::_cargar_dll({dir / "falta.so", dir / "roto.so"});
        FAIL() << "a load without a library succeeded";
    } catch (const cncapi::CncApiLoadError& e) {
        const std::string expected = "No se pudo cargar cncapi64.dll. Probé:\n" +
                                     (dir / "falta.so").string() + "\n" +
                                     (dir / "roto.so").string() + "\nÚltimo error: ";
        const std::string what = e.what();
        EXPECT_EQ(what.substr(0, expected.size()), expected);
        EXPECT_GT(what.size(), expected.size()) << what;  // the loader's own words follow
    }
}

TEST(CncApiLoad, ALibraryLackingAFunctionIsRefusedByName) {
    try {
        cncapi::CncApi api(platform::DynamicLibrary::load(sim_api_library_incomplete()));
        FAIL() << "an incomplete library was accepted";
    } catch (const cncapi::CncApiLoadError& e) {
        EXPECT_EQ(std::string(e.what()), "La biblioteca CNC " +
                                             sim_api_library_incomplete().string() +
                                             " no exporta: CncGetGUICommand");
    }
}

TEST(CncApiLoad, EveryFunctionOfTheListIsLookedUp) {
    cncapi::CncApi api(platform::DynamicLibrary::load(sim_api_library()));
    const auto& names = cncapi::cnc_api_function_names();
    EXPECT_EQ(names.size(), 187u);
    for (const auto name : names) EXPECT_NE(api.function_address(name), nullptr) << name;
    EXPECT_EQ(api.function_address("CncNoExiste"), nullptr);
}

TEST(CncApiLoad, StartUpLoadFailsWithoutALibraryAndLeavesNoBinding) {
    TempDir empty;
    ScopedWorkingDir in_empty(empty.path());
    EXPECT_THROW(cncapi::load_cnc_api(), cncapi::CncApiLoadError);
    EXPECT_THROW(cncapi::cnc_api(), std::logic_error);
}

TEST(CncApiLoad, StartUpLoadNeverTakesTheWorkingFoldersLibrary) {
    // A library planted in the working folder would run inside the runtime.
    TempDir working;
    std::filesystem::copy_file(sim_api_library(), working / kApi);
    ScopedWorkingDir in_working(working.path());
    try {
        cncapi::load_cnc_api();
        FAIL() << "the working folder's library was loaded";
    } catch (const cncapi::CncApiLoadError& e) {
        EXPECT_EQ(std::string(e.what()).find(working.path().string()), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(cncapi::cnc_api(), std::logic_error);
}

TEST(CncApiLoad, TheBridgeNeedsOnlyTheFunctionsItCalls) {
#ifdef _WIN64
    GTEST_SKIP() << "the bridge's libraries are 32-bit here (the bridge's own tests use them)";
#endif
    if (sim_bridge_library_incomplete().empty()) GTEST_SKIP() << "no bridge library built";
    // The bridge's library lacks CncReset, one of the called functions; the
    // runtime's own binding would refuse it for that too.
    for (const auto required :
         {cncapi::CncApi::Required::called_only, cncapi::CncApi::Required::whole_list}) {
        try {
            cncapi::CncApi api(platform::DynamicLibrary::load(sim_bridge_library_incomplete()),
                               required);
            FAIL() << "a library without CncReset was bound";
        } catch (const cncapi::CncApiLoadError& e) {
            EXPECT_EQ(std::string(e.what()), "La biblioteca CNC " +
                                                 sim_bridge_library_incomplete().string() +
                                                 " no exporta: CncReset");
        }
    }
    // A library that lacks a function no one calls serves the bridge.
    cncapi::CncApi api(platform::DynamicLibrary::load(sim_api_library_incomplete()),
                       cncapi::CncApi::Required::called_only);
    EXPECT_NE(api.function_address("CncRunOrResumeJob"), nullptr);
    EXPECT_EQ(api.function_address("CncGetGUICommand"), nullptr);  // never looked up
}

TEST(CncApiLoad, ARelativeLibraryPathIsRefused) {
    TempDir working;
    std::filesystem::copy_file(sim_api_library(), working / kApi);
    ScopedWorkingDir in_working(working.path());
    EXPECT_THROW(platform::DynamicLibrary::load(kApi), platform::DynamicLibraryError);
    EXPECT_THROW(platform::DynamicLibrary::load(std::filesystem::path(".") / kApi),
                 platform::DynamicLibraryError);
}

TEST(CncApiLoad, ArgumentsThatCannotBePassedAreRefusedBeforeTheCall) {
    cncapi::CncApi api(platform::DynamicLibrary::load(sim_api_library()));
    EXPECT_THROW(api.CncLoadJobW("/tmp/a\xff.nc"), cncapi::CncApiError);
    EXPECT_THROW(api.CncLoadJobA(std::string("/tmp/a\0.nc", 9)), cncapi::CncApiError);
    EXPECT_THROW(api.CncConnectServer(std::string("c\0.ini", 6)), cncapi::CncApiError);
}

TEST(CncReturnCodes, TheListsCodesAndTheLibrarysErrorCodesHaveNames) {
    struct Case {
        int rc;
        std::optional<std::string_view> name;
    };
    for (const Case& c : {
             Case{0, "CNC_RC_OK"},
             Case{7, "CNC_RC_ALREADY_CONNECTED"},
             Case{8, "CNC_RC_ERR"},  // the list's numbering
             Case{24, "CNC_RC_ERR_NOT_CONNECTED"},
             Case{25, "CNC_RC_ERR_BUF_FULL"},
             Case{26, std::nullopt},
             Case{-1, "CNC_RC_ERR"},  // what the library returns
             Case{-3, "CNC_RC_ERR_STATE"},
             Case{-15, "CNC_RC_ERR_SERVER_NOT_RUNNING"},
             Case{-18, "CNC_RC_ERR_BUF_FULL"},
             Case{-19, "CNC_RC_ERR_2ND_QUEUE_ABORTED"},
             Case{-20, std::nullopt},
         }) {
        EXPECT_EQ(cncapi::cnc_rc_name(c.rc), c.name) << c.rc;
    }
    // The values of the SDK header (cnc_basic_types.h), not the generated binding's.
    EXPECT_EQ(cncapi::CNC_RC_ERR, -1);
    EXPECT_EQ(cncapi::CNC_RC_ERR_NOT_CONNECTED, -17);
}

}  // namespace
}  // namespace camaralumo::testing
