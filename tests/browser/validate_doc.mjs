// Checks the API document that the service answers at /swagger/doc.json with an
// independent Swagger 2.0 validator (@apidevtools/swagger-parser), and its layout: four-space
// indentation, member orders, sorted paths, definitions and properties.
//   node validate_doc.mjs            starts $ORVANE_BINARY and reads the document from it
//   node validate_doc.mjs FILE       checks a document saved in FILE
import assert from 'node:assert/strict';
import fs from 'node:fs';
import SwaggerParser from '@apidevtools/swagger-parser';
import { exitNotStarted, startService } from './service.mjs';

const sorted = (keys) => [...keys].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

async function readDocument() {
  if (process.argv[2]) return fs.readFileSync(process.argv[2], 'utf8');
  const svc = await startService();
  if (!svc.ok) exitNotStarted(svc);
  try {
    const res = await fetch(`${svc.base}/swagger/doc.json`);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'application/json');
    return await res.text();
  } finally {
    await svc.stop();
  }
}

const text = await readDocument();
const doc = JSON.parse(text);

// Layout: exactly what a four-space JSON writer produces from the same members in order.
assert.equal(JSON.stringify(doc, null, 4), text, 'document is not laid out with four spaces');

assert.deepEqual(Object.keys(doc),
  ['schemes', 'swagger', 'info', 'host', 'basePath', 'paths', 'definitions']);
assert.deepEqual(doc.schemes, []);
assert.equal(doc.swagger, '2.0');
assert.equal(doc.host, '');
assert.equal(doc.basePath, '/');
assert.deepEqual(Object.keys(doc.info),
  ['description', 'title', 'termsOfService', 'contact', 'license', 'version']);
assert.equal(doc.info.title, 'orvane-middle-service API');
assert.equal(doc.info.description, 'orvane-middle-service 的 swagger');
assert.equal(doc.info.version, '1.0');

const operations = {
  '/bot/type/add': ['post', 'BotType', '添加 bot 类型'],
  '/bot/type/del': ['delete', 'BotType', '删除 bot 类型'],
  '/bot/type/list': ['get', 'BotType', '获取 bot 类型列表'],
  '/record/location/batch': ['post', 'Record', '批量上报定位信息'],
  '/record/location/export': ['get', 'Record', '导出定位轨迹'],
  '/record/location/get': ['post', 'Record', '查询定位信息'],
  '/record/location/latest': ['post', 'Record', '查询各设备最新定位'],
  '/record/location/post': ['post', 'Record', '上报定位信息'],
};
assert.deepEqual(Object.keys(doc.paths), Object.keys(operations));
for (const [p, [method, tag, summary]] of Object.entries(operations)) {
  assert.deepEqual(Object.keys(doc.paths[p]), [method], p);
  const op = doc.paths[p][method];
  // The export answers a file: it reads nothing and produces its formats and the envelope.
  const download = p === '/record/location/export';
  const members = download ? ['description', 'produces', 'tags', 'summary']
    : ['description', 'consumes', 'produces', 'tags', 'summary'];
  if (op.parameters) members.push('parameters');
  members.push('responses');
  assert.deepEqual(Object.keys(op), members, p);
  if (!download) {
    assert.deepEqual(op.consumes, ['application/json'], p);
    assert.deepEqual(op.produces, ['application/json'], p);
  }
  assert.deepEqual(op.tags, [tag], p);
  assert.equal(op.summary, summary, p);
  assert.deepEqual(Object.keys(op.responses), ['200', 'default'], p);
  assert.equal(op.responses['200'].description, 'OK', p);
  if (!download) {
    assert.equal(op.responses['200'].schema.allOf[0].$ref, '#/definitions/resp.Response', p);
  }
  assert.equal(op.responses.default.description, '', p);
  assert.equal(op.responses.default.schema.$ref, '#/definitions/errorx.CodeErrorResponse', p);
}
assert.equal(doc.paths['/bot/type/list'].get.parameters, undefined);
const exportOp = doc.paths['/record/location/export'].get;
assert.deepEqual(exportOp.produces, ['application/geo+json', 'application/gpx+xml',
  'application/vnd.google-earth.kml+xml', 'text/csv', 'application/json']);
assert.deepEqual(exportOp.parameters.map((q) => [q.name, q.in, !!q.required]),
  [['format', 'query', true], ['startTime', 'query', false], ['endTime', 'query', false],
    ['deviceId', 'query', false]]);
assert.deepEqual(exportOp.parameters[0].enum, ['geojson', 'gpx', 'kml', 'csv']);
assert.equal(exportOp.responses['200'].schema.type, 'file');

const definitions = Object.keys(doc.definitions);
assert.deepEqual(definitions, ['bottype.AddBotTypeDto', 'dto.GetDto', 'dto.LatestDto',
  'errorx.CodeErrorResponse', 'model.BotType', 'model.LocationRecord', 'resp.Response']);
for (const name of definitions) {
  const props = Object.keys(doc.definitions[name].properties);
  assert.deepEqual(props, sorted(props), `${name}: properties out of order`);
  assert.equal(doc.definitions[name].type, 'object', name);
}
assert.deepEqual(doc.definitions['bottype.AddBotTypeDto'].required, ['active', 'name']);
assert.equal(Object.keys(doc.definitions['model.LocationRecord'].properties).length, 21);
assert.equal(doc.definitions['model.LocationRecord'].properties.deviceId.maxLength, 128);
assert.equal(doc.paths['/record/location/latest'].post.parameters[0].schema.$ref,
  '#/definitions/dto.LatestDto');
// The batch takes an array of 1 to 1000 records; the query's paging members and their bounds.
const batchBody = doc.paths['/record/location/batch'].post.parameters[0].schema;
assert.deepEqual([batchBody.type, batchBody.minItems, batchBody.maxItems, batchBody.items.$ref],
  ['array', 1, 1000, '#/definitions/model.LocationRecord']);
const query = doc.definitions['dto.GetDto'].properties;
assert.deepEqual(Object.keys(query), ['afterId', 'deviceId', 'endTime', 'limit', 'order',
  'startTime']);
assert.deepEqual([query.limit.type, query.limit.minimum, query.limit.maximum], ['integer', 1, 10000]);
assert.deepEqual(query.order.enum, ['asc', 'desc']);

// The 2.0 schema's host pattern refuses the empty host that the service keeps (Swagger UI
// reads it as "the serving host"); only the validated copy goes without it.
const copy = structuredClone(doc);
delete copy.host;
await SwaggerParser.validate(copy);
console.log('the document is valid Swagger 2.0 (host left out of the validated copy), ' +
  `${Object.keys(doc.paths).length} paths, ${definitions.length} definitions`);
