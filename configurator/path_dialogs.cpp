#include "configurator/path_dialogs.h"

#include "camera/core/app_paths.h"
#include "camera/platform/system_names.h"
#include "camera/text/ascii_text.h"

namespace camaralumo {

PathDialogRequest path_dialog_request(const FieldSpec& spec, std::string_view current_text,
                                      const std::filesystem::path& program_dir) {
    const std::string_view current = trim(current_text);
    const bool empty = current.empty();
    const std::filesystem::path typed =
        empty ? std::filesystem::path() : absolute_normal(path_from_utf8(current), program_dir);
    const std::string id = spec.field_id();
    PathDialogRequest request;
    if (id == "Lectura_QR.directorio_trabajos") {
        request.kind = PathDialogRequest::Kind::Folder;
        request.title = "Seleccionar carpeta de archivos de corte";
        request.start = empty ? program_dir : typed;
    } else if (id == "Captura_Marcas.carpeta_evidencias") {
        request.kind = PathDialogRequest::Kind::Folder;
        request.title = "Seleccionar carpeta de evidencias";
        request.start = empty ? program_dir : typed;
    } else if (id == "CNC_Server.ini") {
        request.kind = PathDialogRequest::Kind::OpenFile;
        request.title = "Seleccionar cnc.ini";
        // Without a file, where the control's installations are ("C:\" on Windows).
        request.start = empty ? platform::software_install_root() : typed.parent_path();
        request.filters = {{"Configuración INI", "*.ini"}, {"Todos", "*.*"}};
    } else {
        request.kind = PathDialogRequest::Kind::SaveFile;
        request.title = spec.label;
        request.start = empty ? program_dir : typed;
    }
    return request;
}

}  // namespace camaralumo
