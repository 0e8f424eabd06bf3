// Linux: a GLFW window without any client API, on X11; the surface comes from its Xlib handles.
#include "platform/present_window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's X11 accessors, declared here: its native header also pulls in X extension headers this
// file never uses.
extern "C" {
void* glfwGetX11Display(void);
unsigned long glfwGetX11Window(GLFWwindow* window);  // NOLINT(google-runtime-int): X's XID
}

namespace orvo::platform {
namespace {

std::string glfw_error() {
  const char* text = nullptr;
  const int code = glfwGetError(&text);
  if (code == GLFW_NO_ERROR) return "GLFW sem detalhe";
  return text ? std::string(text) : "GLFW erro " + std::to_string(code);
}

class GlfwWindow final : public PresentWindow {
 public:
  explicit GlfwWindow(GLFWwindow* window) : window_(window) {}
  ~GlfwWindow() override {
    glfwDestroyWindow(window_);
    glfwTerminate();
  }
  GlfwWindow(const GlfwWindow&) = delete;
  GlfwWindow& operator=(const GlfwWindow&) = delete;

  void poll_events() override { glfwPollEvents(); }
  bool close_requested() const override { return glfwWindowShouldClose(window_) != 0; }
  void set_title(const std::string& title) override { glfwSetWindowTitle(window_, title.c_str()); }
  std::pair<int, int> framebuffer_size() const override {
    int w = 0;
    int h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    return {w, h};
  }
  wgpu::Surface create_surface(const wgpu::Api& api, wgpu::Instance instance) const override {
    wgpu::SurfaceSourceXlibWindow source;
    source.display = glfwGetX11Display();
    source.window = glfwGetX11Window(window_);
    if (!source.display || source.window == 0) return nullptr;
    wgpu::SurfaceDescriptor descriptor;
    descriptor.next_in_chain = &source.chain;
    return api.InstanceCreateSurface(instance, &descriptor);
  }

 private:
  GLFWwindow* window_;
};

}  // namespace

PresentWindowOpen open_present_window(const std::string& title, int width, int height) {
  PresentWindowOpen out;
  if (glfwInit() != GLFW_TRUE) {
    out.facility_missing = true;
    out.error = glfw_error();
    return out;
  }
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
  if (!window) {
    out.error = glfw_error();
    glfwTerminate();
    return out;
  }
  out.window = std::make_unique<GlfwWindow>(window);
  return out;
}

}  // namespace orvo::platform
