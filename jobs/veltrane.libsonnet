// Helpers that let a job read as its graph: components, edges and chains of nodes.
{
  // A component: created by class and instance name, configured with its defaults
  // overlaid by data.
  component(type, name='', data={}):: { type: type, name: name, data: data },

  // The "type:name" by which the host knows a component ("type" for the instance "").
  tn(comp):: if comp.name == '' then comp.type else comp.type + ':' + comp.name,

  // An edge from output port tport of tail to input port hport of head.
  edge(tail, head, tport=0, hport=0):: {
    tail: { node: $.tn(tail), port: tport },
    head: { node: $.tn(head), port: hport },
  },

  // Edges from each node's port 0 to the next one's port 0.
  chain(nodes):: [$.edge(nodes[i], nodes[i + 1]) for i in std.range(0, std.length(nodes) - 2)],

  // A job: its plug-ins (loaded in order), its components (created and configured in
  // order: services before the nodes that look them up), its edges.
  job(plugins, components, edges, threads=0):: {
    plugins: plugins,
    configs: components,
    graph: edges,
    threads: threads,
  },

  // Sizes and counts come in as strings (-V name=value); numbers pass through.
  int(value):: if std.isString(value) then std.parseInt(value) else value,
}
