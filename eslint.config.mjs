// Page sources are browser ES modules bundled by src/build-pages.mjs; the
// build and test scripts run on Node.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/**', 'build/**', 'build-*/**'] },
  js.configs.recommended,
  {
    files: ['src/index/js/**/*.js', 'src/floating/js/**/*.js'],
    languageOptions: {
      sourceType: 'module',
      ecmaVersion: 2022,
      globals: { ...globals.browser, marked: 'readonly', DOMPurify: 'readonly', Hls: 'readonly', WxLogin: 'readonly' },
    },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      'no-empty': ['error', { allowEmptyCatch: true }],
    },
  },
  {
    files: ['src/*.mjs', 'tests/**/*.mjs', 'bench/**/*.mjs', 'service/**/*.mjs', 'eslint.config.mjs'],
    languageOptions: { sourceType: 'module', ecmaVersion: 2022, globals: { ...globals.node } },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      'no-empty': ['error', { allowEmptyCatch: true }],
    },
  },
  {
    // Tests hand functions to the browser (page.evaluate): page globals there.
    files: ['tests/**/*.mjs', 'bench/**/*.mjs'],
    rules: { 'no-undef': 'off' },
  },
];
