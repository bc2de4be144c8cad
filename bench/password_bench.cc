// The cost of one login's password check: one PBKDF2-HMAC-SHA256 digest of
// the offered password with the stored salt, compared in constant time. It
// runs on the session manager's "Login" thread, so it bounds the logins per
// second, not what "Main" waits (login_bench measures both).
#include "benchmark/benchmark.h"
#include "server/app/config/password_storage.h"

namespace {

void BM_CheckPassword(benchmark::State& state) {
  // A user without a stored entry is checked against the initial password's
  // digest: the same work as for a stored one.
  server::PasswordStorage storage("/nonexistent/passw.dat");
  for (auto _ : state) benchmark::DoNotOptimize(storage.CheckPassword(1, "пароль оператора"));
  state.counters["iterations_per_digest"] = server::kPasswordIterations;
}
BENCHMARK(BM_CheckPassword)->Unit(benchmark::kMillisecond);

}  // namespace
