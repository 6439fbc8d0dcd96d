// Loading the camera SDK by its file name, binding its functions, and its
// one-time initialisation, against the really loaded substitute library.
#include "camera/capture/ic4_library.h"

#include <gtest/gtest.h>

#include "tests/ic4/substitute_sdk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_dir.h"

namespace camaralumo {
namespace {

using nlohmann::json;
using testing::ScopedVariable;
using testing::ScopedWorkingDir;
using testing::SubstituteSdk;
using testing::TempDir;

TEST(Ic4Load, LooksBesideTheProgramOnly) {
    ScopedVariable no_override(ic4::kLibraryOverrideVariable, "");
    EXPECT_EQ(ic4::library_file_name(), "libic4core.so");

    TempDir with_copy;
    std::filesystem::copy_file(testing::substitute_library_path(),
                               with_copy / ic4::library_file_name());
    EXPECT_EQ(ic4::load_library(with_copy.path())->dynamic_library().path(),
              with_copy / "libic4core.so");

    // A copy that does not load explains more than the search that follows it.
    TempDir with_broken_copy;
    testing::write_file(with_broken_copy / "libic4core.so", "no es una biblioteca");
    try {
        ic4::load_library(with_broken_copy.path());
        FAIL() << "a broken library loaded";
    } catch (const ic4::LoadError& e) {
        EXPECT_NE(std::string(e.what()).find(with_broken_copy.path().string()), std::string::npos)
            << e.what();
    }

    // Nothing beside the program: the file that was looked for. Never a search by
    // name, which on Windows would take a copy from the working folder or PATH.
    TempDir empty;
    ScopedWorkingDir in_copy(with_copy.path());
    try {
        ic4::load_library(empty.path());
        FAIL() << "a library loaded from nowhere";
    } catch (const ic4::LoadError& e) {
        EXPECT_NE(std::string(e.what()).find((empty / "libic4core.so").string()), std::string::npos)
            << e.what();
    }
}

TEST(Ic4Load, TheOverrideVariableNamesTheOnlyFileTried) {
    TempDir with_copy;
    std::filesystem::copy_file(testing::substitute_library_path(), with_copy / "libic4core.so");
    {
        ScopedVariable chosen(ic4::kLibraryOverrideVariable, testing::substitute_library_path());
        EXPECT_EQ(ic4::load_library(with_copy.path())->dynamic_library().path(),
                  testing::substitute_library_path());
    }
    ScopedVariable missing(ic4::kLibraryOverrideVariable, (with_copy / "otra.so").string());
    EXPECT_THROW(ic4::load_library(with_copy.path()), ic4::LoadError);
    // A relative name would be looked for in the working folder: refused.
    ScopedWorkingDir in_copy(with_copy.path());
    ScopedVariable relative(ic4::kLibraryOverrideVariable, "libic4core.so");
    try {
        ic4::load_library(with_copy.path());
        FAIL() << "a relative override was loaded";
    } catch (const ic4::LoadError& e) {
        EXPECT_NE(std::string(e.what()).find("ruta absoluta"), std::string::npos) << e.what();
    }
}

TEST(Ic4Load, ALibraryWithoutEveryFunctionIsRefusedWithTheMissingNames) {
    try {
        ic4::Library lib(platform::DynamicLibrary::load(IC4SIM_INCOMPLETE_LIBRARY_PATH));
        FAIL() << "an incomplete library was bound";
    } catch (const ic4::LoadError& e) {
        EXPECT_NE(std::string(e.what()).find("no exporta: ic4_imagebuffer_get_pitch"),
                  std::string::npos)
            << e.what();
    }
}

TEST(Ic4Init, RefusalsAlreadyCalledAndRetries) {
    struct Case {
        const char* name;
        json file;
        // Outcome of three calls in a row: empty = success, else part of the error.
        std::vector<std::string> outcomes;
        int init_calls;  // calls that reached the library
    };
    const Case cases[] = {
        {"first call initialises, later calls do not call again",
         {{"init", "ok"}},
         {"", "", ""},
         1},
        {"already called counts as success", {{"init", "already_called"}}, {"", "", ""}, 1},
        {"a refusal leaves it to be tried again",
         {{"init", "refuse"}, {"init_refusals", 2}},
         {"licencia del productor no valida", "licencia del productor no valida", ""},
         3},
    };
    SubstituteSdk sdk;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk.use(c.file);
        auto lib = sdk.fresh_library();
        for (const std::string& expected : c.outcomes) {
            if (expected.empty()) {
                EXPECT_NO_THROW(lib->ensure_initialized());
                EXPECT_TRUE(lib->initialized());
            } else {
                try {
                    lib->ensure_initialized();
                    ADD_FAILURE() << "initialised despite the refusal";
                } catch (const ic4::SdkError& e) {
                    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
                }
                EXPECT_FALSE(lib->initialized());
            }
        }
        EXPECT_EQ(sdk.init_calls(), c.init_calls);
    }
}

TEST(Ic4Init, ABadDeviceFileIsNamedAndNothingIsInitialised) {
    SubstituteSdk sdk;
    TempDir dir;
    testing::write_file(dir / "devices.json", "{\"devices\": [ {\"model\": ");
    sdk.use_file(dir / "devices.json");
    auto lib = sdk.fresh_library();
    try {
        lib->ensure_initialized();
        FAIL() << "initialised with a broken device file";
    } catch (const ic4::SdkError& e) {
        EXPECT_NE(std::string(e.what()).find((dir / "devices.json").string()), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(lib->initialized());
    // Mended, the same library object initialises.
    testing::write_file(dir / "devices.json", R"({"devices": []})");
    sdk.use_file(dir / "devices.json");
    EXPECT_NO_THROW(lib->ensure_initialized());
}

TEST(Ic4Init, LastErrorIsTheSdkTextOfThisThread) {
    SubstituteSdk sdk;
    sdk.use({{"devices", json::array()}});
    auto lib = sdk.fresh_library();
    // Before initialisation every object creation is refused with the SDK's reason.
    IC4_GRABBER* grabber = nullptr;
    try {
        lib->check(lib->c().ic4_grabber_create(&grabber), "ic4_grabber_create");
        FAIL() << "created before initialisation";
    } catch (const ic4::SdkError& e) {
        EXPECT_STREQ(e.what(), "ic4_grabber_create: Library not initialized");
    }
    EXPECT_EQ(grabber, nullptr);
}

}  // namespace
}  // namespace camaralumo
