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

  // The stand-in geometry of a detector of the detector table detectors.jsonnet (found on
  // VELTRANE_PATH), configured as the tests configure it: the wire schema and field response
  // services of the detector's files and the anode plane of the given ident ("AnodePlane:"
  // + ident). Its components come before every node that names the anode.
  geometry(detector, anode)::
    local table = import 'detectors.jsonnet';
    local known = std.join(', ', std.objectFields(table));
    assert std.objectHas(table, detector) :
           'detector "%s" is not in the detector table (%s)' % [detector, known];
    local det = table[detector];
    local fields = if std.isArray(det.fields) then det.fields[0] else det.fields;
    [
      $.component('WireSchemaFile', '', { filename: det.wires }),
      $.component('FieldResponse', '', { filename: fields }),
      $.component('AnodePlane', std.toString($.int(anode)), {
        ident: $.int(anode),
        wire_schema: 'WireSchemaFile',
        faces: [{ anode: 94.0, response: 94.0, cathode: 2560.4 },
                { anode: -94.0, response: -94.0, cathode: -2560.4 }],
      }),
    ],

  // The "type:name" of the anode plane that geometry() configures.
  anode_tn(anode):: 'AnodePlane:' + std.toString($.int(anode)),
}
