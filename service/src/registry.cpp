/*
 * Collects the service's route modules into one ordered table. The macros only declare each
 * module's schema and route functions, plus a seed function for the three seeded modules, so the
 * table below can take their addresses while the definitions stay in the route files. Modules
 * without demo data get nullptr in the seed slot. The vector is a function-local static: it is
 * built on the first call and then returned by reference.
 */
#include "registry.h"

// One line per route module, in dependency order (tables referenced by a later
// module's schema come first). Declarations live here so modules need no header.
#define LUMORA_MODULE(name)                                     \
  namespace lumora::service {                                   \
  std::vector<std::string> schema_##name();                     \
  void register_##name##_routes(ServiceContext&);               \
  }
#define LUMORA_MODULE_SEEDED(name) \
  LUMORA_MODULE(name)              \
  namespace lumora::service {      \
  void seed_##name(ServiceContext&); \
  }

LUMORA_MODULE(core)
LUMORA_MODULE(wechat)
LUMORA_MODULE_SEEDED(bank)
LUMORA_MODULE(papers)
LUMORA_MODULE(ppts)
LUMORA_MODULE_SEEDED(standards)
LUMORA_MODULE_SEEDED(videos)
LUMORA_MODULE(audio_eval)
LUMORA_MODULE(exam_runs)

namespace lumora::service {

const std::vector<Module>& service_modules() {
  // The fourth field must be nullptr or a seed_ function declared by LUMORA_MODULE_SEEDED above;
  // naming seed_x for a module declared with plain LUMORA_MODULE(x) would not compile.
  static const std::vector<Module> modules = {
      {"core", schema_core, register_core_routes, nullptr},
      {"wechat", schema_wechat, register_wechat_routes, nullptr},
      {"bank", schema_bank, register_bank_routes, seed_bank},
      {"papers", schema_papers, register_papers_routes, nullptr},
      {"ppts", schema_ppts, register_ppts_routes, nullptr},
      {"standards", schema_standards, register_standards_routes, seed_standards},
      {"videos", schema_videos, register_videos_routes, seed_videos},
      {"audio_eval", schema_audio_eval, register_audio_eval_routes, nullptr},
      {"exam_runs", schema_exam_runs, register_exam_runs_routes, nullptr},
  };
  return modules;
}

}  // namespace lumora::service
