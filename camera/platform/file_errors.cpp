#include "camera/platform/file_errors.h"

#include <string>

namespace camaralumo::platform {
namespace {

class FileErrorCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "camaralumo.file"; }
    std::string message(int code) const override {
        switch (static_cast<FileError>(code)) {
            case FileError::not_regular:
                return "no es un archivo normal";
            case FileError::symbolic_link:
                return "es un enlace simbólico, no un archivo normal";
            case FileError::too_large:
                return "supera el tamaño máximo admitido";
            case FileError::in_use:
                return "otro programa tiene el archivo abierto";
        }
        return "error de archivo " + std::to_string(code);
    }
};

}  // namespace

const std::error_category& file_error_category() {
    static const FileErrorCategory category;
    return category;
}

}  // namespace camaralumo::platform
