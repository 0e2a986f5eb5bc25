// Starting jobs.

#include "app/model/model.hpp"

#include <utility>

namespace app::model {

app::jobs::Job& Model::queue_job(core_ops::OpSpec spec, std::filesystem::path path, Effects& out) {
  app::jobs::Job job;
  job.id = ++last_job_id;
  job.path = std::move(path);
  job.op = spec.op;
  job.state = app::jobs::job_state::Queued{};
  jobs.push_back(std::move(job));
  // The job is in the list before the backend can answer for it.
  out.push_back(effect::Run{std::move(spec), last_job_id});
  return jobs.back();
}

// Come with the palette and the re-split of the volume-size dialog; dropped until then.
void Model::on(msg::PaletteRun /*message*/, Effects& /*out*/) {}
void Model::on(msg::QuickRun /*message*/, Effects& /*out*/) {}

}  // namespace app::model
