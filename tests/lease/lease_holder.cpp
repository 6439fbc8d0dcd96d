// Helper process of the lease tests: takes a camera lease the way a program
// does and reports on standard output.
//   lease_holder NAME hold    acquire, print "held" or "busy"; when held, keep
//                             the lease until standard input closes
//   lease_holder NAME scoped  scoped use; print "held" or the refusal text
#include <iostream>
#include <string>

#include "camera/core/camera_lease.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: lease_holder NAME hold|scoped\n";
        return 2;
    }
    const std::string mode = argv[2];
    camaralumo::CameraLease lease(argv[1]);
    if (mode == "scoped") {
        try {
            camaralumo::ScopedCameraLease scope(lease);
            std::cout << "held" << std::endl;
        } catch (const camaralumo::CameraBusyError& e) {
            std::cout << e.what() << std::endl;
        }
        return 0;
    }
    if (!lease.acquire()) {
        std::cout << "busy" << std::endl;
        return 0;
    }
    std::cout << "held" << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    lease.release();
    return 0;
}
