// vesk-server: the trial game server. Prints "listening on HOST:PORT" on standard output once
// it accepts connections, so scripts that start it with -port 0 learn the port. SIGINT,
// SIGTERM and SIGHUP (its terminal or its session gone) close every connection with 1001
// ("going away") and end it with status 0.
#include <iostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "server/options.hpp"
#include "server/ws_server.hpp"

namespace {

std::string host_port(const std::string& host, std::uint16_t port) {
  return vesk::server::url_host(host) + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = vesk::server::parse_options(args, true);
  if (options && options->version) {
    std::cout << vesk::server::version_line("vesk-server") << "\n";
    return 0;
  }
  if (!options || options->help) {
    if (!options) std::cerr << options.error() << "\n";
    std::cerr << vesk::server::usage(argv[0], true);
    return options ? 0 : 2;
  }
  vesk::server::ServerConfig config;
  config.host = options->host;
  config.port = static_cast<std::uint16_t>(options->port);
  config.seed = options->seed;
  config.max_per_address = static_cast<std::size_t>(options->max_per_address);

  boost::asio::io_context io;
  vesk::server::WsServer server(io, config);
  if (auto ec = server.listen()) {
    std::cerr << "cannot listen on " << host_port(config.host, config.port) << ": " << ec.message() << "\n";
    return 1;
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) server.shutdown([&] { io.stop(); });
  });
  std::cout << "listening on " << host_port(config.host, server.port()) << std::endl;
  io.run();
  return 0;
}
